// The vibrato and tremolo oscillators that ProTracker, FastTracker 2 and
// Scream Tracker 3 share: how a parameter sets one, and the waveform's size.
#include "sequencer/core/tracker_internal.h"
#include "sequencer/shared/sine_tables.h"

void tracker_set_oscillator(Oscillator* o, uint8_t param) {
    if (param & 15) o->depth = param & 15;
    if (param >> 4) o->speed = uint8_t((param >> 4) * 4);
}

int32_t tracker_wave(uint8_t wave, uint8_t pos, uint8_t vibrato_pos) {
    const int32_t step = (pos >> 2) & 31;
    switch (wave & 3) {
    case 0: return tracker_sine(step);
    case 1: return vibrato_pos >= 128 ? 255 - step * 8 : step * 8;
    default: return 255;
    }
}
