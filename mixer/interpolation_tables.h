// The coefficient rows of the cubic and windowed-sinc interpolations
// (interpolation_tables.cpp, written by tools/make_interpolation_tables.py).
// Every mixer path reads a sample through them the same way.
#pragma once
#include <cstdint>

// A row per phase: the position's fraction taken to its top MIX_PHASE_BITS
// bits, rounded down. The cubic row weighs frames i - 1 .. i + 2 of a
// position in frame i, the sinc row frames i - 3 .. i + 4.
//
// A row's coefficients are integers in units of 2^-14 that add up to 2^14,
// and the absolute values of any row add up to less than 2^16. With frames
// of at most 2^15 in size, the sum of products over a row, and over any part
// of it, is an integer below 2^31: every path forms it exactly, in any order,
// and y = sum * 2^-14 is the sample read.
constexpr int32_t MIX_PHASE_BITS = 10;
constexpr int32_t MIX_PHASES = 1 << MIX_PHASE_BITS;
constexpr int32_t MIX_ROW_UNIT_BITS = 14;

extern const int16_t mix_cubic_rows[MIX_PHASES][4];
extern const int16_t mix_sinc_rows[MIX_PHASES][8];
