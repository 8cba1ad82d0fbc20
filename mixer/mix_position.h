// 32.32 play positions: the closed form of many advances, used by the chunk
// driver and the fast kernels, and the literal advance the reference uses.
#pragma once
#include <cstdint>

inline uint64_t mix_position(int32_t pos_int, uint32_t pos_frac) {
    return (uint64_t(uint32_t(pos_int)) << 32) | pos_frac;
}

// Every advance first clears the lowest fraction bit. After the first one the
// position's lowest bit is the step's, so from then on each advance moves by
// the step with its lowest bit cleared (forward) or set and carried (backward),
// plus the step's lowest bit once. This is the per-frame delta of the read
// positions, which all have the lowest bit clear.
inline uint64_t mix_read_delta(uint64_t step, bool backward) {
    const uint64_t odd = step & 1;
    return backward ? uint64_t(0) - (step + odd) : step - odd;
}

// Position after `frames` advances from `pos`, in O(1).
inline uint64_t mix_advance(uint64_t pos, uint64_t step, bool backward, uint64_t frames) {
    if (frames == 0) return pos;
    return (pos & ~uint64_t(1)) + frames * mix_read_delta(step, backward) + (step & 1);
}

// The same, one advance at a time exactly as a voice moves.
inline uint64_t mix_advance_literal(uint64_t pos, uint64_t step, bool backward, uint64_t frames) {
    for (uint64_t k = 0; k < frames; ++k) {
        pos &= ~uint64_t(1);
        pos = backward ? pos - step : pos + step;
    }
    return pos;
}
