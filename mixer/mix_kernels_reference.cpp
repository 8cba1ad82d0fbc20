// The reference inner loops: one frame at a time, the position advanced and
// the ramp gain summed exactly as a voice does it, frame by frame, and the
// sample read by each interpolation as its definition reads. Slow and plain
// on purpose; the tests hold every fast kernel against these.
#include <atomic>

#include "mixer/interpolation_tables.h"
#include "mixer/mix_kernels.h"

namespace {

// Players on several threads may mix on this path at once.
std::atomic<int64_t> frames_mixed{0};

inline int32_t frame_of(uint64_t pos) { return int32_t(uint32_t(pos >> 32)); }

// The interpolated sample at a 32.32 position. The weight takes the upper 31
// fraction bits, so y is exact in double precision.
inline double linear_at(const int16_t* data, uint64_t pos) {
    const int32_t i = frame_of(pos);
    const double w = double(uint32_t(pos) >> 1) * 0x1p-31;
    const double a = data[i];
    const double b = data[i + 1];
    return a + w * (b - a);
}

inline double frame_at(const int16_t* data, uint64_t pos) { return data[frame_of(pos)]; }

// The row of the phase weighs the frames around the position, each
// coefficient a real number c * 2^-14. Every product and every partial sum
// is a multiple of 2^-14 below 2^17 in size: all exact in double.
template <int32_t Taps>
inline double row_at(const int16_t* data, uint64_t pos, const int16_t (*rows)[Taps]) {
    const int16_t* row = rows[uint32_t(pos) >> (32 - MIX_PHASE_BITS)];
    const int16_t* x = data + frame_of(pos) + MIX_REACH[Taps == 4 ? MIX_CUBIC : MIX_SINC].first;
    double y = 0.0;
    for (int32_t k = 0; k < Taps; ++k) y += double(row[k]) * 0x1p-14 * double(x[k]);
    return y;
}

inline double cubic_at(const int16_t* data, uint64_t pos) { return row_at<4>(data, pos, mix_cubic_rows); }
inline double sinc_at(const int16_t* data, uint64_t pos) { return row_at<8>(data, pos, mix_sinc_rows); }

using ReadFn = double (*)(const int16_t* data, uint64_t pos);

inline uint64_t advance(uint64_t pos, const MixSpan& span) {
    pos &= ~uint64_t(1);
    return span.backward ? pos - span.step : pos + span.step;
}

// Each value: the sum in double, rounded to single when it is stored.
template <ReadFn read>
void reference_const(const MixSpan& span, float gain_left, float gain_right) {
    frames_mixed.fetch_add(span.frames, std::memory_order_relaxed);
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t k = 0; k < span.frames; ++k) {
        const double y = read(span.data, pos);
        o[0] = float(double(o[0]) + y * double(gain_left));
        o[1] = float(double(o[1]) + y * double(gain_right));
        o += 2;
        pos = advance(pos, span);
    }
}

// The running gain stays in double precision between frames.
template <ReadFn read>
void reference_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
                    double step_right) {
    frames_mixed.fetch_add(span.frames, std::memory_order_relaxed);
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t k = 0; k < span.frames; ++k) {
        const double y = read(span.data, pos);
        o[0] = float(double(o[0]) + y * gain_left);
        o[1] = float(double(o[1]) + y * gain_right);
        o += 2;
        gain_left += step_left;
        gain_right += step_right;
        pos = advance(pos, span);
    }
}

}  // namespace

// The tests build the reference, so it always has every interpolation.
static_assert(MIX_INTERPOLATIONS == 4);
const MixKernels mix_kernels_reference = {
    {reference_const<linear_at>, reference_const<frame_at>, reference_const<cubic_at>,
     reference_const<sinc_at>},
    {reference_ramp<linear_at>, reference_ramp<frame_at>, reference_ramp<cubic_at>,
     reference_ramp<sinc_at>},
    true};

int64_t mix_reference_frames() { return frames_mixed.load(std::memory_order_relaxed); }
