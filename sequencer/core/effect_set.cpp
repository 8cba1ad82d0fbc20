// The complete set behind the player's sequencer interface.
#include "sequencer/song_sequencer.h"

namespace {

void start(SongSequencer* seq, const Song* song, VoiceTable* voices) {
    tracker_start(&seq->complete, song, voices);
}

int32_t next_tick(SongSequencer* seq) {
    tracker_tick(&seq->complete);
    seq->position = {seq->complete.order, seq->complete.row};
    return seq->complete.samples_per_tick;
}

}  // namespace

const EffectSet COMPLETE_EFFECT_SET{start, next_tick};
