// Which effects each set plays, for the song facts.
#include "song/effects.h"

namespace {

bool reduced_plays(uint8_t effect) {
    switch (effect) {
    case FX_ARPEGGIO: case FX_TONE_PORTA: case FX_VIBRATO: case FX_TONE_PORTA_VOLSLIDE:
    case FX_VOLUME_SLIDE: case FX_SPEED_TEMPO: case FX_KEY_OFF:
        return true;
    default: return false;
    }
}

// Everything FastTracker 2 acts on. E0x (filter), E8x and EFx do nothing in
// FastTracker 2, nor do the letters it never assigned, nor X other than X1
// and X2.
bool complete_plays(uint8_t effect, uint8_t param) {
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

}  // namespace

bool effect_played(XmrEffects effects, uint8_t effect, uint8_t param) {
    if (effect == FX_ARPEGGIO && param == 0) return true;
    if (effects == XMR_EFFECTS_REDUCED) {
        // The reduced set's K releases the note on the row tick whatever its
        // parameter says, so only K00 is played as written.
        if (effect == FX_KEY_OFF) return param == 0;
        return reduced_plays(effect);
    }
    return complete_plays(effect, param);
}
