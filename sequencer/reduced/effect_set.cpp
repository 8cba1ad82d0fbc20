// The reduced set behind the player's sequencer interface.
#include "sequencer/song_sequencer.h"

namespace {

// seq_start sets every field a play reads.
void start(SongSequencer* seq, const Song* song, VoiceTable* voices) { seq_start(&seq->reduced, song, voices); }

int32_t next_tick(SongSequencer* seq) {
    seq_tick(&seq->reduced);
    seq->position = {seq->reduced.order, seq->reduced.row};
    // Read after the tick: a tempo set on this tick already applies.
    return seq->reduced.samples_per_tick;
}

}  // namespace

const EffectSet REDUCED_EFFECT_SET{start, next_tick};
