// The reduced set behind the player's sequencer interface.
#include "sequencer/song_sequencer.h"

namespace {

void start(SongSequencer* seq, const Song* song, VoiceTable* voices) {
    seq->reduced = Sequencer{};
    seq_start(&seq->reduced, song, voices);
}

int32_t next_tick(SongSequencer* seq) {
    seq_tick(&seq->reduced);
    // Read after the tick: a tempo set on this tick already applies.
    return seq->reduced.samples_per_tick;
}

SongPosition position(const SongSequencer* seq) { return {seq->reduced.order, seq->reduced.row}; }

}  // namespace

const EffectSet REDUCED_EFFECT_SET{start, next_tick, position, reduced_pass_frames};
