// The one interface through which a player plays a song with either effect
// set: start, next tick (and its length in frames), the position, and the
// length of a pass. The player layer holds a SongSequencer and calls only
// these; each set lives in its own folder below (reduced/, complete/).
#pragma once
#include <cstdint>

#include "sequencer/complete/complete.h"
#include "sequencer/reduced/sequencer.h"

struct Song;
struct VoiceTable;
struct SongSequencer;

struct SongPosition {
    int32_t order;
    int32_t row;
};

// An effect set's entry points. The two tables live in separate files, so a
// program that names only the reduced set links nothing of the complete one.
struct EffectSet {
    // The start of the song, with its channels bound to the voices; the tick
    // length is worked out at the voice table's rate.
    void (*start)(SongSequencer* seq, const Song* song, VoiceTable* voices);
    // Plays the next tick and returns its length in frames (at least 1).
    int32_t (*next_tick)(SongSequencer* seq);
    // The row the last tick played.
    SongPosition (*position)(const SongSequencer* seq);
    // Frames of one pass (loop false) or of each further pass from where the
    // song loops (loop true); -1 when the walk finds no memory.
    int64_t (*pass_frames)(const Song* song, bool loop, int32_t rate);
};

extern const EffectSet REDUCED_EFFECT_SET;
extern const EffectSet COMPLETE_EFFECT_SET;

// One play of a song by one effect set. A plain record: copying it copies
// the whole playing state of the sequencer (the voices are the player's).
struct SongSequencer {
    const EffectSet* set;
    union {
        Sequencer reduced;
        CompleteSequencer complete;
    };
};

inline void sequencer_start(SongSequencer* seq, const EffectSet* set, const Song* song,
                            VoiceTable* voices) {
    seq->set = set;
    set->start(seq, song, voices);
}
inline int32_t sequencer_next_tick(SongSequencer* seq) { return seq->set->next_tick(seq); }
inline SongPosition sequencer_position(const SongSequencer* seq) { return seq->set->position(seq); }
