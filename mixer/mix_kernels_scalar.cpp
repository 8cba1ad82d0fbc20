// The portable inner loops, for processors without the vector paths: read
// positions in closed form (pos + k * delta), constant-gain frames two at a
// time, ramp gains formed per frame as gain + k * step.
#include "mixer/mix_kernels.h"

namespace {

// How every fast path forms the interpolated sample y = a + w * (b - a):
// as Y = y * 2^32 = a * 2^32 + f * (b - a), exactly in 64-bit integers, f
// the 32-bit fraction of the position. The position is even, so f = 2 * m
// with m the 31-bit weight the reference takes, and w = m * 2^-31 = f * 2^-32.
// |Y| < 2^15 * 2^32 + 2^32 * 2^16 < 2^49, so Y converts to double exactly.
// The gains carry the 2^-32 instead: Y * (g * 2^-32) is the same real number
// as y * g, so it rounds to the same double (no gain comes near the bottom
// of double range, where the scaled gain would lose bits).
inline double scaled_sample_at(const int16_t* data, uint64_t pos) {
    const int32_t i = int32_t(uint32_t(pos >> 32));
    const int64_t a = data[i];
    const int64_t b = data[i + 1];
    return double(a * (int64_t(1) << 32) + int64_t(uint32_t(pos)) * (b - a));
}

inline void add_frame(float* o, double y, double gain_left, double gain_right) {
    o[0] = float(double(o[0]) + y * gain_left);
    o[1] = float(double(o[1]) + y * gain_right);
}

}  // namespace

// Two frames per pass: their reads and products are independent, and their
// stores go to different slots, so this equals one frame at a time.
void mix_scalar_const(const MixSpan& span, float gain_left, float gain_right) {
    const double gl = double(gain_left) * 0x1p-32, gr = double(gain_right) * 0x1p-32;
    const uint64_t delta = span.delta;
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t pairs = span.frames >> 1; pairs > 0; --pairs) {
        const double y0 = scaled_sample_at(span.data, pos);
        const double y1 = scaled_sample_at(span.data, pos + delta);
        add_frame(o, y0, gl, gr);
        add_frame(o + 2, y1, gl, gr);
        pos += 2 * delta;
        o += 4;
    }
    if (span.frames & 1) add_frame(o, scaled_sample_at(span.data, pos), gl, gr);
}

// gain + k * step equals the running sum exactly: both are floats and every
// partial sum of a ramp is a multiple of 2^-39 well inside double range. The
// 2^-32 of Y goes into gain and step, exactly as well.
void mix_scalar_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
                     double step_right) {
    const double gl = gain_left * 0x1p-32, gr = gain_right * 0x1p-32;
    const double sl = step_left * 0x1p-32, sr = step_right * 0x1p-32;
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t k = 0; k < span.frames; ++k) {
        add_frame(o, scaled_sample_at(span.data, pos), gl + double(k) * sl, gr + double(k) * sr);
        pos += span.delta;
        o += 2;
    }
}

const MixKernels mix_kernels_scalar = {mix_scalar_const, mix_scalar_ramp, false};
