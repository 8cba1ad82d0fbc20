// Written out from the formulas in sine_tables.h; the tests recompute
// every entry. Each table keeps only the part its sine's symmetries do not
// repeat, and is read an entry at a time, so it is aligned as its entries
// are rather than as a vector load would want.
#include "sequencer/shared/sine_tables.h"

namespace {

// The first half of the magnitude's arch, to its peak.
alignas(2) const uint16_t half_magnitude[17] = {
    0, 25, 50, 74, 98, 121, 142, 162, 181, 198, 213, 226, 237, 245, 251, 255, 256,
};

// The first quarter of the wave.
alignas(1) const int8_t quarter_wave[65] = {
    0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 16, 17, 19, 20, 22, 23,
    24, 26, 27, 29, 30, 32, 33, 34, 36, 37, 38, 39, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59,
    59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64,
    64,
};

// The tracker sine's half cycle, 32 steps.
alignas(1) const uint8_t tracker_half_sine[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

}  // namespace

int32_t vibrato_magnitude(int32_t p) {
    if (p < 0) p = -p;
    return half_magnitude[p <= 16 ? p : 32 - p];
}

int32_t auto_vibrato_sine(int32_t pos) {
    const int32_t half = pos & 127;
    const int32_t value = quarter_wave[half <= 64 ? half : 128 - half];
    return pos & 128 ? -value : value;
}

int32_t tracker_sine(int32_t step) { return tracker_half_sine[step & 31]; }
