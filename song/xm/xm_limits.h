// The limits the loader applies to values read from an image, so that no file
// can make the engine read or write outside its records or allocate without
// bound. README's "Input limits" explains each one. The channel limit is
// MAX_CHANNELS, the size of the channel table.
#pragma once
#include <cstdint>

constexpr uint32_t XM_MAX_PATTERNS = 256;
constexpr uint32_t XM_MAX_ROWS = 256;
constexpr int16_t XM_MAX_INSTRUMENTS = 128;
constexpr uint32_t XM_MIN_INSTRUMENT_HEADER = 29;
constexpr uint32_t XM_MIN_SAMPLED_INSTRUMENT_HEADER = 241;
// FastTracker 2's own instrument header; its loader reads no more of one.
constexpr uint32_t XM_FULL_INSTRUMENT_HEADER = 263;
constexpr int64_t XM_MAX_SAMPLE_FRAMES = int64_t(1) << 28;
