// FastTracker 2's rules as the tracker core reaches them: its square-root
// pan law, every channel in the centre at the start, and its ramps (a
// 200th of a second for the changes it ramps quickly, a tick for the rest).
#include "sequencer/xm/xm_rules.h"

namespace {

void start(TrackerSequencer* seq) {
    tracker_set_gain(seq, 1.0);
    tracker_start_pans(seq, nullptr);
}

}  // namespace

const TrackerRules XM_RULES{
    .start = start,
    .channel_row = xm_channel_row,
    .channel_tick = xm_effects_tick,
    .flow_effect = xm_flow_effect,
    .sound = xm_sound,
    .step = xm_step,
    .pan_law = tracker_square_root_pan,
    .loop_state = tracker_channel_loop_state,
    .plays = xm_plays,
    .loop_row_outlives_loop = true,
    .ramps = {.quick_per_second = 200, .every_change_quick = false},
};
