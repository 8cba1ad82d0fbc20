// Which effects FastTracker 2 acts on, for the song facts' count of the
// others.
#include "sequencer/xm/xm_rules.h"
#include "song/effects.h"

// E0x (filter), E8x and EFx do nothing in FastTracker 2, nor do the letters
// it never assigned, nor X other than X1 and X2.
bool xm_plays(const Song*, uint8_t effect, uint8_t param) {
    switch (effect) {
    case FX_EXTENDED: {
        const uint8_t sub = param >> 4;
        return sub != 0x0 && sub != 0x8 && sub != 0xF;
    }
    case FX_EXTRA_FINE_PORTA: return (param >> 4) == 1 || (param >> 4) == 2;
    case FX_GLOBAL_VOLUME: case FX_GLOBAL_VOLUME_SLIDE: case FX_KEY_OFF:
    case FX_ENVELOPE_POSITION: case FX_PAN_SLIDE: case FX_MULTI_RETRIG: case FX_TREMOR:
        return true;
    default: return effect <= FX_SPEED_TEMPO;
    }
}
