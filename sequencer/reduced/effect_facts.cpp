// What the reduced set tells of a song without playing it: the length of a
// pass, the rows it plays, and which effects it plays.
#include "sequencer/song_sequencer.h"
#include "song/effects.h"

namespace {

// What row_processing.cpp and tick_effects.cpp dispatch on. K releases the
// note on the row tick whatever its parameter says, so only K00 is played as
// written. Only XM songs play with this set.
bool plays(const Song*, uint8_t effect, uint8_t param) {
    switch (effect) {
    case FX_ARPEGGIO: case FX_TONE_PORTA: case FX_VIBRATO: case FX_TONE_PORTA_VOLSLIDE:
    case FX_VOLUME_SLIDE: case FX_SPEED_TEMPO:
        return true;
    case FX_KEY_OFF: return param == 0;
    default: return false;
    }
}

}  // namespace

const EffectSetFacts REDUCED_EFFECT_FACTS{reduced_pass_frames, plays};
