// AVX2 inner loops: 8 frames per pass, their interpolated samples formed in
// two vectors of 4 doubles and added to the buffer in four vectors of 2
// stereo frames. Chosen at run time when the processor has AVX2 and FMA;
// frames that do not fill a pass go to the portable kernels.
#include <immintrin.h>

#include "mixer/mix_kernels.h"

namespace {

constexpr int32_t BLOCK = 8;

// Where each of the 8 frames of a pass reads, relative to the lowest read
// position of the pass (frame 0 forward, frame 7 backward), in units of
// 2^-31 frame: the read positions are even, so halving them loses nothing,
// and the fraction then is exactly the 31-bit weight.
struct Lanes {
    __m256i fraction;
    __m256i frames;
    uint64_t lowest_offset;  // from frame 0's position to the lowest one
    uint64_t pass_delta;     // 8 frames' advance
    int32_t widest;          // largest whole-frame offset in a pass, + 1 for a carry
};

Lanes lane_layout(const MixSpan& span) {
    const bool backward = int64_t(span.delta) < 0;
    const uint64_t speed = backward ? uint64_t(0) - span.delta : span.delta;
    const uint64_t half = speed >> 1;
    alignas(32) uint32_t fraction[BLOCK], frames[BLOCK];
    for (int32_t k = 0; k < BLOCK; ++k) {
        const uint64_t above = uint64_t(backward ? BLOCK - 1 - k : k) * half;
        fraction[k] = uint32_t(above & 0x7FFFFFFFu);
        frames[k] = uint32_t(above >> 31);
    }
    Lanes lanes;
    lanes.fraction = _mm256_load_si256(reinterpret_cast<const __m256i*>(fraction));
    lanes.frames = _mm256_load_si256(reinterpret_cast<const __m256i*>(frames));
    lanes.lowest_offset = backward ? uint64_t(BLOCK - 1) * span.delta : 0;
    lanes.pass_delta = uint64_t(BLOCK) * span.delta;
    lanes.widest = int32_t(((BLOCK - 1) * half) >> 31) + 1;
    return lanes;
}

struct Reads {
    __m256i offset;  // whole frames above the lowest read
    __m256i weight;  // 31-bit weight
};

inline Reads lane_reads(const Lanes& lanes, uint32_t lowest_weight) {
    const __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(int32_t(lowest_weight)), lanes.fraction);
    Reads r;
    r.offset = _mm256_add_epi32(lanes.frames, _mm256_srli_epi32(sum, 31));
    r.weight = _mm256_and_si256(sum, _mm256_set1_epi32(0x7FFFFFFF));
    return r;
}

// y = S[i] + w * (S[i + 1] - S[i]) for 8 frames from the pairs (S[i] low
// half, S[i + 1] high half); the product is exact, so the fused form is too.
struct Ys {
    __m256d first, second;  // frames 0..3, 4..7
};

inline Ys interpolate(__m256i pairs, __m256i weight) {
    const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
    const __m256i d = _mm256_sub_epi32(_mm256_srai_epi32(pairs, 16), a);
    const __m256d unit = _mm256_set1_pd(0x1p-31);
    Ys y;
    y.first = _mm256_fmadd_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(weight)),
                              _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(d)), unit),
                              _mm256_cvtepi32_pd(_mm256_castsi256_si128(a)));
    y.second = _mm256_fmadd_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(weight, 1)),
                               _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1)), unit),
                               _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)));
    return y;
}

// Near steps (the pass spans at most 15 frames): the 16 frames from the
// lowest read as pairs starting on even frames, and again from one frame
// later for the odd ones; a dword permute of each and a blend pick the pair
// of every lane.
inline __m256i pairs_near(const int16_t* lowest, __m256i offset) {
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowest));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowest + 1));
    const __m256i pair_index = _mm256_srli_epi32(offset, 1);
    const __m256 from_even = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, pair_index));
    const __m256 from_odd = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, pair_index));
    const __m256 odd_lanes = _mm256_castsi256_ps(_mm256_slli_epi32(offset, 31));
    return _mm256_castps_si256(_mm256_blendv_ps(from_even, from_odd, odd_lanes));
}

// Far steps: a gather of the 32-bit pair at each lane's frame.
inline __m256i pairs_far(const int16_t* lowest, __m256i offset) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(lowest), offset, 2);
}

// Adds y * gain to 2 stereo frames: each sum in double, rounded to single
// when stored. gains holds left, right, left, right.
inline __m128 add_two(__m128 buffer, __m256d y_pairs, __m256d gains) {
    const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(buffer), _mm256_mul_pd(y_pairs, gains));
    return _mm256_cvtpd_ps(sum);
}

inline void add_pass(float* out, const Ys& y, __m256d g0, __m256d g1, __m256d g2, __m256d g3) {
    const __m256 b0 = _mm256_loadu_ps(out);
    const __m256 b1 = _mm256_loadu_ps(out + 8);
    const __m128 r0 = add_two(_mm256_castps256_ps128(b0), _mm256_permute4x64_pd(y.first, 0x50), g0);
    const __m128 r1 = add_two(_mm256_extractf128_ps(b0, 1), _mm256_permute4x64_pd(y.first, 0xFA), g1);
    const __m128 r2 = add_two(_mm256_castps256_ps128(b1), _mm256_permute4x64_pd(y.second, 0x50), g2);
    const __m128 r3 = add_two(_mm256_extractf128_ps(b1, 1), _mm256_permute4x64_pd(y.second, 0xFA), g3);
    _mm256_storeu_ps(out, _mm256_set_m128(r1, r0));
    _mm256_storeu_ps(out + 8, _mm256_set_m128(r3, r2));
}

inline const int16_t* lowest_frame(const MixSpan& span, uint64_t lowest) {
    return span.data + int32_t(uint32_t(lowest >> 32));
}

inline uint32_t lowest_weight(uint64_t lowest) { return uint32_t(lowest) >> 1; }

// Constant gains, near steps.
void const_near(const MixSpan& span, const Lanes& lanes, int32_t passes, __m256d gains) {
    uint64_t lowest = span.pos + lanes.lowest_offset;
    float* out = span.out;
    for (int32_t p = 0; p < passes; ++p) {
        const Reads r = lane_reads(lanes, lowest_weight(lowest));
        const Ys y = interpolate(pairs_near(lowest_frame(span, lowest), r.offset), r.weight);
        add_pass(out, y, gains, gains, gains, gains);
        lowest += lanes.pass_delta;
        out += 2 * BLOCK;
    }
}

// Constant gains, far steps.
void const_far(const MixSpan& span, const Lanes& lanes, int32_t passes, __m256d gains) {
    uint64_t lowest = span.pos + lanes.lowest_offset;
    float* out = span.out;
    for (int32_t p = 0; p < passes; ++p) {
        const Reads r = lane_reads(lanes, lowest_weight(lowest));
        const Ys y = interpolate(pairs_far(lowest_frame(span, lowest), r.offset), r.weight);
        add_pass(out, y, gains, gains, gains, gains);
        lowest += lanes.pass_delta;
        out += 2 * BLOCK;
    }
}

// Ramp gains of frames 2q, 2q + 1: gain + k * step per lane, exact (see the
// portable ramp kernel); a pass adds 8 steps, also exactly.
struct RampGains {
    __m256d g0, g1, g2, g3;
    __m256d pass_step;
};

RampGains ramp_gains(double gain_left, double gain_right, double step_left, double step_right) {
    const __m256d gain = _mm256_setr_pd(gain_left, gain_right, gain_left, gain_right);
    const __m256d step = _mm256_setr_pd(step_left, step_right, step_left, step_right);
    const __m256d frame = _mm256_setr_pd(0, 0, 1, 1);
    auto at = [&](double first) {
        return _mm256_add_pd(gain, _mm256_mul_pd(_mm256_add_pd(frame, _mm256_set1_pd(first)), step));
    };
    return {at(0), at(2), at(4), at(6), _mm256_mul_pd(_mm256_set1_pd(BLOCK), step)};
}

inline void next_ramp_pass(RampGains& g) {
    g.g0 = _mm256_add_pd(g.g0, g.pass_step);
    g.g1 = _mm256_add_pd(g.g1, g.pass_step);
    g.g2 = _mm256_add_pd(g.g2, g.pass_step);
    g.g3 = _mm256_add_pd(g.g3, g.pass_step);
}

// Running ramp, near steps.
void ramp_near(const MixSpan& span, const Lanes& lanes, int32_t passes, RampGains g) {
    uint64_t lowest = span.pos + lanes.lowest_offset;
    float* out = span.out;
    for (int32_t p = 0; p < passes; ++p) {
        const Reads r = lane_reads(lanes, lowest_weight(lowest));
        const Ys y = interpolate(pairs_near(lowest_frame(span, lowest), r.offset), r.weight);
        add_pass(out, y, g.g0, g.g1, g.g2, g.g3);
        next_ramp_pass(g);
        lowest += lanes.pass_delta;
        out += 2 * BLOCK;
    }
}

// Running ramp, far steps.
void ramp_far(const MixSpan& span, const Lanes& lanes, int32_t passes, RampGains g) {
    uint64_t lowest = span.pos + lanes.lowest_offset;
    float* out = span.out;
    for (int32_t p = 0; p < passes; ++p) {
        const Reads r = lane_reads(lanes, lowest_weight(lowest));
        const Ys y = interpolate(pairs_far(lowest_frame(span, lowest), r.offset), r.weight);
        add_pass(out, y, g.g0, g.g1, g.g2, g.g3);
        next_ramp_pass(g);
        lowest += lanes.pass_delta;
        out += 2 * BLOCK;
    }
}

MixSpan rest_of(const MixSpan& span, int32_t done) {
    MixSpan rest = span;
    rest.pos = span.pos + uint64_t(done) * span.delta;
    rest.out = span.out + 2 * int64_t(done);
    rest.frames = span.frames - done;
    return rest;
}

void avx2_const(const MixSpan& span, float gain_left, float gain_right) {
    const int32_t passes = span.frames / BLOCK;
    if (passes > 0) {
        const Lanes lanes = lane_layout(span);
        const __m256d gains = _mm256_setr_pd(gain_left, gain_right, gain_left, gain_right);
        if (lanes.widest < 16)
            const_near(span, lanes, passes, gains);
        else
            const_far(span, lanes, passes, gains);
    }
    if (passes * BLOCK < span.frames) mix_scalar_const(rest_of(span, passes * BLOCK), gain_left, gain_right);
}

void avx2_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
               double step_right) {
    const int32_t passes = span.frames / BLOCK;
    if (passes > 0) {
        const Lanes lanes = lane_layout(span);
        const RampGains g = ramp_gains(gain_left, gain_right, step_left, step_right);
        if (lanes.widest < 16)
            ramp_near(span, lanes, passes, g);
        else
            ramp_far(span, lanes, passes, g);
    }
    const int32_t done = passes * BLOCK;
    if (done < span.frames)
        mix_scalar_ramp(rest_of(span, done), gain_left + double(done) * step_left,
                        gain_right + double(done) * step_right, step_left, step_right);
}

}  // namespace

const MixKernels mix_kernels_avx2 = {avx2_const, avx2_ramp, false};
