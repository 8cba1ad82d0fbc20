// ProTracker's rules as the tracker core reaches them, with the Amiga's
// stereo (a linear pan law, channels where the file's header puts them) and
// its instant volume changes.
#include "sequencer/mod/mod_rules.h"
#include "song/effects.h"

namespace {

void start(TrackerSequencer* seq) {
    tracker_set_gain(seq, 1.0);
    tracker_start_pans(seq, seq->song->channels);
}

// A linear pan law, as libopenmpt pans MOD channels: 256 shares, each
// side's entry 256 x its share. Pan 255 is taken as the whole 256, so that
// the Amiga's hard right is as hard as its left.
void linear_pan(int32_t volume, int32_t pan, int32_t* left, int32_t* right) {
    const int32_t right_share = pan == 255 ? 256 : pan;
    *left = (volume * ((256 - right_share) << 8)) >> 1;
    *right = (volume * (right_share << 8)) >> 1;
}

}  // namespace

// ProTracker acts on every command but E0x (the Amiga's filter) and EFx
// (its "funk" loop inversion); 8xx and E8x pan here unless the song uses
// them as markers.
bool mod_plays(const Song* song, uint8_t effect, uint8_t param) {
    if (effect == FX_SET_PAN) return !(song->mod_quirks & MOD_QUIRK_IGNORE_PANNING);
    if (effect == FX_EXTENDED) {
        const uint8_t sub = param >> 4;
        if (sub == 0x8) return !(song->mod_quirks & MOD_QUIRK_IGNORE_PANNING);
        return sub != 0x0 && sub != 0xF;
    }
    return effect <= FX_SPEED_TEMPO;
}

// The Amiga's sound chip changes a volume at once; every change ramps over
// a thousandth of a second, enough to keep clicks away and short enough to
// keep a drum's attack.
const TrackerRules MOD_RULES{
    .start = start,
    .channel_row = mod_channel_row,
    .channel_tick = mod_effects_tick,
    .flow_effect = mod_flow_effect,
    .sound = tracker_plain_sound,
    .step = mod_step,
    .pan_law = linear_pan,
    .loop_state = tracker_channel_loop_state,
    .plays = mod_plays,
    .loop_row_outlives_loop = false,
    .ramps = {.quick_per_second = 1000, .every_change_quick = true},
};
