// The reference inner loops: one frame at a time, the position advanced and
// the ramp gain summed exactly as a voice does it, frame by frame. Slow and
// plain on purpose; the tests hold every fast kernel against these.
#include <atomic>

#include "mixer/mix_kernels.h"

namespace {

// Players on several threads may mix on this path at once.
std::atomic<int64_t> frames_mixed{0};

// The interpolated sample at a 32.32 position. The weight takes the upper 31
// fraction bits, so y is exact in double precision.
inline double sample_at(const int16_t* data, uint64_t pos) {
    const int32_t i = int32_t(uint32_t(pos >> 32));
    const double w = double(uint32_t(pos) >> 1) * 0x1p-31;
    const double a = data[i];
    const double b = data[i + 1];
    return a + w * (b - a);
}

inline uint64_t advance(uint64_t pos, const MixSpan& span) {
    pos &= ~uint64_t(1);
    return span.backward ? pos - span.step : pos + span.step;
}

// Each value: the sum in double, rounded to single when it is stored.
void reference_const(const MixSpan& span, float gain_left, float gain_right) {
    frames_mixed.fetch_add(span.frames, std::memory_order_relaxed);
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t k = 0; k < span.frames; ++k) {
        const double y = sample_at(span.data, pos);
        o[0] = float(double(o[0]) + y * double(gain_left));
        o[1] = float(double(o[1]) + y * double(gain_right));
        o += 2;
        pos = advance(pos, span);
    }
}

// The running gain stays in double precision between frames.
void reference_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
                    double step_right) {
    frames_mixed.fetch_add(span.frames, std::memory_order_relaxed);
    uint64_t pos = span.pos;
    float* o = span.out;
    for (int32_t k = 0; k < span.frames; ++k) {
        const double y = sample_at(span.data, pos);
        o[0] = float(double(o[0]) + y * gain_left);
        o[1] = float(double(o[1]) + y * gain_right);
        o += 2;
        gain_left += step_left;
        gain_right += step_right;
        pos = advance(pos, span);
    }
}

}  // namespace

const MixKernels mix_kernels_reference = {reference_const, reference_ramp, true};

int64_t mix_reference_frames() { return frames_mixed.load(std::memory_order_relaxed); }
