// The portable inner loops, for processors without the vector paths: read
// positions in closed form (pos + k * delta), constant-gain frames two at a
// time, ramp gains formed per frame as gain + k * step.
#include "mixer/interpolation_tables.h"
#include "mixer/mix_kernels.h"

namespace {

inline int32_t frame_of(uint64_t pos) { return int32_t(uint32_t(pos >> 32)); }

// Every fast path forms the sample y read at a position as an integer Y
// with y = Y * SCALE exactly, and puts SCALE into the gains instead: Y *
// (g * SCALE) is the same real number as y * g, so it rounds to the same
// double (no gain comes near the bottom of double range, where the scaled
// gain would lose bits).
//
// Linear: Y = y * 2^32 = a * 2^32 + f * (b - a), exactly in 64-bit integers,
// f the 32-bit fraction of the position. The position is even, so f = 2 * m
// with m the 31-bit weight the reference takes, and w = m * 2^-31 = f * 2^-32.
// |Y| < 2^15 * 2^32 + 2^32 * 2^16 < 2^49, so Y converts to double exactly.
struct LinearRead {
    static constexpr double SCALE = 0x1p-32;
    static double at(const int16_t* data, uint64_t pos) {
        const int32_t i = frame_of(pos);
        const int64_t a = data[i];
        const int64_t b = data[i + 1];
        return double(a * (int64_t(1) << 32) + int64_t(uint32_t(pos)) * (b - a));
    }
};

struct FrameRead {
    static constexpr double SCALE = 1.0;
    static double at(const int16_t* data, uint64_t pos) { return data[frame_of(pos)]; }
};

// The sum of products of a coefficient row (interpolation_tables.h), an
// integer below 2^31 in size.
template <int32_t Taps, const int16_t (&Rows)[MIX_PHASES][Taps], int32_t First>
struct RowRead {
    static constexpr double SCALE = 0x1p-14;
    static double at(const int16_t* data, uint64_t pos) {
        const int16_t* row = Rows[uint32_t(pos) >> (32 - MIX_PHASE_BITS)];
        const int16_t* x = data + frame_of(pos) + First;
        int32_t sum = 0;
        for (int32_t k = 0; k < Taps; ++k) sum += int32_t(row[k]) * int32_t(x[k]);
        return double(sum);
    }
};

inline void add_frame(float* o, double y, double gain_left, double gain_right) {
    o[0] = float(double(o[0]) + y * gain_left);
    o[1] = float(double(o[1]) + y * gain_right);
}

// Two frames per pass: their reads and products are independent, and their
// stores go to different slots, so this equals one frame at a time.
template <class Read>
void scalar_const(const MixSpan& span, float gain_left, float gain_right) {
    const double gl = double(gain_left) * Read::SCALE, gr = double(gain_right) * Read::SCALE;
    const uint64_t delta = span.delta;
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t pairs = span.frames >> 1; pairs > 0; --pairs) {
        const double y0 = Read::at(span.data, pos);
        const double y1 = Read::at(span.data, pos + delta);
        add_frame(o, y0, gl, gr);
        add_frame(o + 2, y1, gl, gr);
        pos += 2 * delta;
        o += 4;
    }
    if (span.frames & 1) add_frame(o, Read::at(span.data, pos), gl, gr);
}

// gain + k * step equals the running sum exactly: both are floats and every
// partial sum of a ramp is a multiple of 2^-39 well inside double range. The
// SCALE of Y goes into gain and step, exactly as well.
template <class Read>
void scalar_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
                 double step_right) {
    const double gl = gain_left * Read::SCALE, gr = gain_right * Read::SCALE;
    const double sl = step_left * Read::SCALE, sr = step_right * Read::SCALE;
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t k = 0; k < span.frames; ++k) {
        add_frame(o, Read::at(span.data, pos), gl + double(k) * sl, gr + double(k) * sr);
        pos += span.delta;
        o += 2;
    }
}

#if !defined(XMRING_MIX_LINEAR_ONLY)
using CubicRead = RowRead<4, mix_cubic_rows, MIX_REACH[MIX_CUBIC].first>;
using SincRead = RowRead<8, mix_sinc_rows, MIX_REACH[MIX_SINC].first>;
#endif

}  // namespace

const MixKernels mix_kernels_scalar = {
#if defined(XMRING_MIX_LINEAR_ONLY)
    {scalar_const<LinearRead>},
    {scalar_ramp<LinearRead>},
#else
    {scalar_const<LinearRead>, scalar_const<FrameRead>, scalar_const<CubicRead>,
     scalar_const<SincRead>},
    {scalar_ramp<LinearRead>, scalar_ramp<FrameRead>, scalar_ramp<CubicRead>,
     scalar_ramp<SincRead>},
#endif
    false};
