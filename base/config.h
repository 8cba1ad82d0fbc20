// The engine's fixed configuration: the mix rate, the block and ring
// geometry, and the channel limit. Everything above the base reads them.
#pragma once
#include <cstdint>

#include "xmring.h"

// Frames per second, mixing and output.
constexpr int32_t MIX_RATE = 44100;
static_assert(MIX_RATE == XMR_SAMPLE_RATE, "the public header names the rate");
// The ring holds twice this much sound.
constexpr int32_t RING_MS = 1000;
// One block: 20 ms rounded up to a multiple of 4 frames (884 at 44100 Hz).
constexpr int32_t BLOCK_FRAMES = (MIX_RATE * 20 / 1000 + 3) / 4 * 4;
static_assert(BLOCK_FRAMES == XMR_BLOCK_FRAMES, "the public header names the block length");
constexpr int32_t RING_BLOCKS = (RING_MS / 20) * 2;
constexpr int32_t RING_FRAMES = RING_BLOCKS * BLOCK_FRAMES;
// The single-precision 1 / MIX_RATE that every chunk's time is formed from,
// which is where the time's documented drift comes from.
constexpr float RATE_RECIPROCAL = float(1.0 / double(MIX_RATE));
// Frames in one volume ramp and its single-precision reciprocal.
constexpr int32_t RAMP_FRAMES = MIX_RATE * 128 / 44100;
constexpr float RAMP_RECIPROCAL = float(1.0 / double(RAMP_FRAMES));
// The rates a player may render at besides MIX_RATE (which the song
// interface always uses): each rate's tick lengths, steps and ramps are
// worked out as MIX_RATE's are.
constexpr int32_t MIN_RATE = 8000;
constexpr int32_t MAX_RATE = 192000;
// A ramp lasts the same time at every rate: 128 frames at 44100 Hz, in whole
// frames, truncated.
constexpr int32_t ramp_frames_at(int32_t rate) { return rate * 128 / 44100; }

// Channels a song may have: the size of the channel table.
constexpr int32_t MAX_CHANNELS = 32;

