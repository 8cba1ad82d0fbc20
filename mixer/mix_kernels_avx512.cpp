// AVX-512 inner loops: 16 frames per pass, their interpolated samples formed
// in two vectors of 8 doubles and added to the buffer in four vectors of 4
// stereo frames. Chosen at run time when the processor has AVX-512 F, BW, DQ
// and VL; frames that do not fill a pass go to the portable kernels.
#include <immintrin.h>

// GCC 12's AVX-512 headers start some results from _mm512_undefined_*(),
// which it then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "mixer/mix_kernels.h"

namespace {

constexpr int32_t BLOCK = 16;

// Where each of the 16 frames of a pass reads, relative to the lowest read
// position of the pass (frame 0 forward, frame 15 backward), in units of
// 2^-31 frame: the read positions are even, so halving them loses nothing,
// and the fraction then is exactly the 31-bit weight. Lane k of a pass lies
// k' = k (forward) or 15 - k (backward) half-steps above the lowest: whole
// frames `frames` plus `fraction` (below 2^31).
struct Lanes {
    __m512i fraction;
    __m512i frames;
    uint64_t lowest_offset;  // from frame 0's position to the lowest one
    uint64_t pass_delta;     // 16 frames' advance
    int32_t widest;          // largest whole-frame offset in a pass, + 1 for a carry
};

Lanes lane_layout(const MixSpan& span) {
    const bool backward = int64_t(span.delta) < 0;
    const uint64_t speed = backward ? uint64_t(0) - span.delta : span.delta;
    const uint64_t half = speed >> 1;
    alignas(64) uint32_t fraction[BLOCK], frames[BLOCK];
    for (int32_t k = 0; k < BLOCK; ++k) {
        const uint64_t above = uint64_t(backward ? BLOCK - 1 - k : k) * half;
        fraction[k] = uint32_t(above & 0x7FFFFFFFu);
        frames[k] = uint32_t(above >> 31);
    }
    Lanes lanes;
    lanes.fraction = _mm512_load_si512(fraction);
    lanes.frames = _mm512_load_si512(frames);
    lanes.lowest_offset = backward ? uint64_t(BLOCK - 1) * span.delta : 0;
    lanes.pass_delta = uint64_t(BLOCK) * span.delta;
    lanes.widest = int32_t(((BLOCK - 1) * half) >> 31) + 1;
    return lanes;
}

// The read of every lane: its whole-frame offset from the lowest frame and
// its 31-bit weight.
struct Reads {
    __m512i offset;
    __m512i weight;
};

inline Reads lane_reads(const Lanes& lanes, uint32_t lowest_weight) {
    const __m512i sum = _mm512_add_epi32(_mm512_set1_epi32(int32_t(lowest_weight)), lanes.fraction);
    Reads r;
    r.offset = _mm512_add_epi32(lanes.frames, _mm512_srli_epi32(sum, 31));
    r.weight = _mm512_and_si512(sum, _mm512_set1_epi32(0x7FFFFFFF));
    return r;
}

// y = S[i] + w * (S[i + 1] - S[i]) for 16 frames, from the pairs
// (S[i] low half, S[i + 1] high half) of each lane, formed exactly in
// integers as Y = y * 2^31 = S[i] * 2^31 + m * (S[i + 1] - S[i]), m the
// 31-bit weight: below 2^48, so converting Y to double is exact too, and
// one conversion replaces three. The gains carry the factor 2^-31 instead:
// y * g and Y * (g * 2^-31) round alike, as scaling by a power of two
// commutes with rounding. Even frames come out in one vector, odd in the
// other.
struct Ys {
    __m512d even, odd;  // frames 0, 2, .. 14 and 1, 3, .. 15
};

inline Ys interpolate(__m512i pairs, __m512i weight) {
    const __m512i a = _mm512_srai_epi32(_mm512_slli_epi32(pairs, 16), 16);
    const __m512i d = _mm512_sub_epi32(_mm512_srai_epi32(pairs, 16), a);
    const __m512i md_even = _mm512_mul_epi32(weight, d);
    const __m512i md_odd = _mm512_mul_epi32(_mm512_srli_epi64(weight, 32), _mm512_srli_epi64(d, 32));
    const __m512i a_even = _mm512_srai_epi64(_mm512_slli_epi64(a, 32), 1);
    const __m512i a_odd =
        _mm512_srai_epi64(_mm512_and_si512(a, _mm512_set1_epi64(int64_t(0xFFFFFFFF00000000u))), 1);
    Ys y;
    y.even = _mm512_cvtepi64_pd(_mm512_add_epi64(a_even, md_even));
    y.odd = _mm512_cvtepi64_pd(_mm512_add_epi64(a_odd, md_odd));
    return y;
}

// Near steps (the pass spans at most 31 frames): one load of 32 frames from
// the lowest read, and a word permute picks both neighbours of every lane.
inline __m512i pairs_near(const int16_t* lowest, __m512i offset) {
    const __m512i index = _mm512_add_epi32(_mm512_or_si512(offset, _mm512_slli_epi32(offset, 16)),
                                           _mm512_set1_epi32(0x10000));
    return _mm512_permutexvar_epi16(index, _mm512_loadu_si512(lowest));
}

// Far steps: a gather of the 32-bit pair at each lane's frame.
inline __m512i pairs_far(const int16_t* lowest, __m512i offset) {
    return _mm512_i32gather_epi32(offset, lowest, 2);
}

// Adds Y * gain to 4 stereo frames: each sum in double, rounded to single
// when stored. gains holds left, right, left, right, ... times 2^-31.
inline void add_four(float* out, __m512d y_pairs, __m512d gains) {
    const __m512d buffer = _mm512_cvtps_pd(_mm256_loadu_ps(out));
    _mm256_storeu_ps(out, _mm512_cvtpd_ps(_mm512_add_pd(buffer, _mm512_mul_pd(y_pairs, gains))));
}

// Each y twice in a row, for its left and right slot, frames 4q..4q+3.
inline void add_pass(float* out, const Ys& y, __m512d g0, __m512d g1, __m512d g2, __m512d g3) {
    const __m512i f0 = _mm512_setr_epi64(0, 0, 8, 8, 1, 1, 9, 9);
    const __m512i f1 = _mm512_setr_epi64(2, 2, 10, 10, 3, 3, 11, 11);
    const __m512i f2 = _mm512_setr_epi64(4, 4, 12, 12, 5, 5, 13, 13);
    const __m512i f3 = _mm512_setr_epi64(6, 6, 14, 14, 7, 7, 15, 15);
    add_four(out, _mm512_permutex2var_pd(y.even, f0, y.odd), g0);
    add_four(out + 8, _mm512_permutex2var_pd(y.even, f1, y.odd), g1);
    add_four(out + 16, _mm512_permutex2var_pd(y.even, f2, y.odd), g2);
    add_four(out + 24, _mm512_permutex2var_pd(y.even, f3, y.odd), g3);
}

inline const int16_t* lowest_frame(const MixSpan& span, uint64_t lowest) {
    return span.data + int32_t(uint32_t(lowest >> 32));
}

inline uint32_t lowest_weight(uint64_t lowest) { return uint32_t(lowest) >> 1; }

// Constant gains, near steps.
void const_near(const MixSpan& span, const Lanes& lanes, int32_t passes, __m512d gains) {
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
void const_far(const MixSpan& span, const Lanes& lanes, int32_t passes, __m512d gains) {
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

// Ramp gains of frames 4q..4q+3, times 2^-31: gain + k * step per lane,
// exact (see the portable ramp kernel); a pass adds 16 steps, also exactly.
struct RampGains {
    __m512d g0, g1, g2, g3;
    __m512d pass_step;
};

RampGains ramp_gains(double gain_left, double gain_right, double step_left, double step_right) {
    gain_left *= 0x1p-31, gain_right *= 0x1p-31, step_left *= 0x1p-31, step_right *= 0x1p-31;
    const __m512d gain = _mm512_setr_pd(gain_left, gain_right, gain_left, gain_right, gain_left,
                                        gain_right, gain_left, gain_right);
    const __m512d step = _mm512_setr_pd(step_left, step_right, step_left, step_right, step_left,
                                        step_right, step_left, step_right);
    const __m512d frame = _mm512_setr_pd(0, 0, 1, 1, 2, 2, 3, 3);
    auto at = [&](double first) {
        return _mm512_add_pd(gain, _mm512_mul_pd(_mm512_add_pd(frame, _mm512_set1_pd(first)), step));
    };
    return {at(0), at(4), at(8), at(12), _mm512_mul_pd(_mm512_set1_pd(BLOCK), step)};
}

inline void next_ramp_pass(RampGains& g) {
    g.g0 = _mm512_add_pd(g.g0, g.pass_step);
    g.g1 = _mm512_add_pd(g.g1, g.pass_step);
    g.g2 = _mm512_add_pd(g.g2, g.pass_step);
    g.g3 = _mm512_add_pd(g.g3, g.pass_step);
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

// The frames after the whole passes, by the portable kernel.
MixSpan rest_of(const MixSpan& span, int32_t done) {
    MixSpan rest = span;
    rest.pos = span.pos + uint64_t(done) * span.delta;
    rest.out = span.out + 2 * int64_t(done);
    rest.frames = span.frames - done;
    return rest;
}

void avx512_const(const MixSpan& span, float gain_left, float gain_right) {
    const int32_t passes = span.frames / BLOCK;
    if (passes > 0) {
        const Lanes lanes = lane_layout(span);
        const double left = double(gain_left) * 0x1p-31, right = double(gain_right) * 0x1p-31;
        const __m512d gains = _mm512_setr_pd(left, right, left, right, left, right, left, right);
        if (lanes.widest + 1 < 32)
            const_near(span, lanes, passes, gains);
        else
            const_far(span, lanes, passes, gains);
    }
    if (passes * BLOCK < span.frames) mix_scalar_const(rest_of(span, passes * BLOCK), gain_left, gain_right);
}

void avx512_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
                 double step_right) {
    const int32_t passes = span.frames / BLOCK;
    if (passes > 0) {
        const Lanes lanes = lane_layout(span);
        const RampGains g = ramp_gains(gain_left, gain_right, step_left, step_right);
        if (lanes.widest + 1 < 32)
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

const MixKernels mix_kernels_avx512 = {avx512_const, avx512_ramp, false};
