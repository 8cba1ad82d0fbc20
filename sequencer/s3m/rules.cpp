// Scream Tracker 3's rules as the tracker core reaches them: the square-root
// pan law, channels and master volume where the file's header puts them,
// and its mixer's instant volume changes.
#include "sequencer/s3m/s3m_rules.h"

namespace {

// The song's one loop, where the length walk tells its rounds apart.
void loop_state(const TrackerSequencer* seq, LoopState* state) {
    *state = LoopState{};
    const PatternLoop& loop = s3m_song(seq)->loop;
    state->bytes[0] = loop.count != 0 ? loop.row : 0;
    state->bytes[1] = loop.count;
}

}  // namespace

// ST3's mixer changes a volume at once; every change ramps over a
// thousandth of a second, enough to keep clicks away and short enough to
// keep a drum's attack.
const TrackerRules S3M_RULES{
    .start = s3m_start,
    .channel_row = s3m_channel_row,
    .channel_tick = s3m_effects_tick,
    .flow_effect = s3m_flow_effect,
    .sound = tracker_plain_sound,
    .step = s3m_step,
    .pan_law = tracker_square_root_pan,
    .loop_state = loop_state,
    .plays = s3m_plays,
    .loop_row_outlives_loop = false,
    .ramps = {.quick_per_second = 1000, .every_change_quick = true},
};
