// The one interface through which a player plays a song with either effect
// set: start, next tick (its length in frames, the row it played); and
// what the set tells of a song without playing it: the length and the rows
// of a pass and the effects it plays. The player layer holds a SongSequencer
// and calls only these. The reduced set lives in reduced/; the complete set
// is the tracker core (core/) with a folder of rules for each format (xm/,
// mod/, s3m/), which tracker_formats.cpp lists.
#pragma once
#include <cstdint>

#include "sequencer/core/tracker.h"
#include "sequencer/reduced/sequencer.h"
#include "sequencer/shared/pass_row.h"

struct Song;
struct VoiceTable;
struct SongSequencer;

struct SongPosition {
    int32_t order;
    int32_t row;
};

// An effect set's entry points for playing. Each table lives in a file of
// its own, so a program links only the sets it names, and a program that only
// plays links no length walk.
struct EffectSet {
    // The start of the song, with its channels bound to the voices; the tick
    // length is worked out at the voice table's rate.
    void (*start)(SongSequencer* seq, const Song* song, VoiceTable* voices);
    // Plays the next tick, sets the position to the row it played and
    // returns its length in frames (at least 1).
    int32_t (*next_tick)(SongSequencer* seq);
};

// What an effect set tells of a song without playing it.
struct EffectSetFacts {
    // Frames of one pass (loop false) or of each further pass from where the
    // song loops (loop true); -1 when the walk finds no memory. When on_row
    // is not null, the walk tells it every row of the first pass as it
    // enters it (a row a pattern delay repeats once, a row a pattern loop
    // plays again each time); should on_row stop it (loop false), the frames
    // are those of the rows before.
    int64_t (*pass_frames)(const Song* song, bool loop, int32_t rate, PassRowFn on_row, void* user);
    // Whether the set acts on a cell's effect and parameter in the song (the
    // song facts count the others). Arpeggio 000 is no effect at all and
    // counts as played, as does an S3M cell's empty command.
    bool (*plays)(const Song* song, uint8_t effect, uint8_t param);
};

extern const EffectSet REDUCED_EFFECT_SET;
extern const EffectSet COMPLETE_EFFECT_SET;
extern const EffectSetFacts REDUCED_EFFECT_FACTS;
extern const EffectSetFacts COMPLETE_EFFECT_FACTS;

// One play of a song by one effect set. A plain record: copying it copies
// the whole playing state of the sequencer (the voices are the player's).
struct SongSequencer {
    const EffectSet* set;
    SongPosition position;  // the row the last tick played
    union {
        Sequencer reduced;
        TrackerSequencer complete;
    };
};

inline void sequencer_start(SongSequencer* seq, const EffectSet* set, const Song* song,
                            VoiceTable* voices) {
    seq->set = set;
    seq->position = {0, 0};
    set->start(seq, song, voices);
}
inline int32_t sequencer_next_tick(SongSequencer* seq) { return seq->set->next_tick(seq); }
