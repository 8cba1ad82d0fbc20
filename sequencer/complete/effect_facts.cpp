// What the complete set tells of a song without playing it: the length of a
// pass, the rows it plays, and which effects it plays.
#include "sequencer/complete/s3m.h"
#include "sequencer/song_sequencer.h"
#include "song/effects.h"
#include "song/song.h"

namespace {

// Everything FastTracker 2 acts on. E0x (filter), E8x and EFx do nothing in
// FastTracker 2, nor do the letters it never assigned, nor X other than X1
// and X2. S3M songs' cells name their commands by letter (s3m_plays).
bool plays(uint8_t format, uint8_t effect, uint8_t param) {
    if (format == SONG_FORMAT_S3M) return s3m_plays(effect, param);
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

const EffectSetFacts COMPLETE_EFFECT_FACTS{complete_pass_frames, plays};
