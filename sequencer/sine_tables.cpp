// Written out from the formulas in sine_tables.h; the tests recompute
// every entry.
#include "sequencer/sine_tables.h"

const uint16_t vibrato_magnitude[33] = {
    0, 25, 50, 74, 98, 121, 142, 162, 181, 198, 213,
    226, 237, 245, 251, 255, 256, 255, 251, 245, 237, 226,
    213, 198, 181, 162, 142, 121, 98, 74, 50, 25, 0,
};

namespace {

// The first quarter of the wave; the rounded values keep the sine's
// symmetries, so the other three quarters are read from it.
const int8_t quarter_wave[65] = {
    0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 16, 17, 19, 20, 22, 23,
    24, 26, 27, 29, 30, 32, 33, 34, 36, 37, 38, 39, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59,
    59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64,
    64,
};

}  // namespace

int32_t auto_vibrato_sine(int32_t pos) {
    const int32_t half = pos & 127;
    const int32_t value = quarter_wave[half <= 64 ? half : 128 - half];
    return pos & 128 ? -value : value;
}
