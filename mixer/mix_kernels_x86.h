// The vector inner loops, written once over the vector width. Each ISA file
// (mix_kernels_avx2.cpp, mix_kernels_avx512.cpp) includes this under its own
// -m flags with an Isa record, LaneVectors<FRAMES> plus the few steps that
// need its own instructions, and makes its MixKernels of mix_vector_*<Isa>.
#pragma once
#include <cstring>
#include <utility>

#include "mixer/interpolation_tables.h"
#include "mixer/mix_kernels.h"

// Internal linkage throughout: the two ISA files compile these templates
// with different instruction sets, and must never share a definition.
namespace {

// A pass mixes FRAMES frames; one vector holds a 32-bit value per frame, or
// a 64-bit or double value for half of them, or a float for a quarter.
template <int32_t Frames>
struct LaneVectors {
    static constexpr int32_t FRAMES = Frames;
    static constexpr int32_t HALF = Frames / 2;
    typedef int32_t I32 __attribute__((vector_size(4 * Frames)));
    typedef uint32_t U32 __attribute__((vector_size(4 * Frames)));
    typedef int64_t I64 __attribute__((vector_size(4 * Frames)));
    typedef uint64_t U64 __attribute__((vector_size(4 * Frames)));
    typedef double F64 __attribute__((vector_size(4 * Frames)));
    typedef float F32 __attribute__((vector_size(2 * Frames)));
};

template <class V>
inline V load(const void* from) {
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// Which frame of a pass each 32-bit lane carries: frame i in lane 2i and
// frame HALF + i in lane 2i + 1. Then the even lanes, the low halves of the
// 64-bit lanes, hold frames 0..HALF-1 in order and the odd lanes the rest,
// so the 64-bit results come out as two vectors of consecutive frames.
template <class Isa>
constexpr int32_t frame_of_lane(int32_t lane) {
    return lane / 2 + (lane % 2) * Isa::HALF;
}

// Where each frame of a pass reads, relative to the lowest read position of
// the pass (frame 0 forward, the last frame backward), in units of 2^-31
// frame: the read positions are even, so halving them loses nothing, and
// the fraction then is exactly the 31-bit weight.
template <class Isa>
struct Lanes {
    typename Isa::I32 fraction;  // below 2^31
    typename Isa::I32 frames;    // whole frames
    uint64_t lowest_offset;      // from frame 0's position to the lowest one
    uint64_t pass_delta;         // a pass's advance
    int32_t widest;              // largest whole-frame offset in a pass, + 1 for a carry
};

template <class Isa>
Lanes<Isa> lane_layout(const MixSpan& span) {
    constexpr int32_t N = Isa::FRAMES;
    const bool backward = int64_t(span.delta) < 0;
    const uint64_t speed = backward ? uint64_t(0) - span.delta : span.delta;
    const uint64_t half = speed >> 1;
    int32_t fraction[N], frames[N];
    for (int32_t lane = 0; lane < N; ++lane) {
        const int32_t k = frame_of_lane<Isa>(lane);
        const uint64_t above = uint64_t(backward ? N - 1 - k : k) * half;
        fraction[lane] = int32_t(above & 0x7FFFFFFFu);
        frames[lane] = int32_t(above >> 31);
    }
    Lanes<Isa> lanes;
    lanes.fraction = load<typename Isa::I32>(fraction);
    lanes.frames = load<typename Isa::I32>(frames);
    lanes.lowest_offset = backward ? uint64_t(N - 1) * span.delta : 0;
    lanes.pass_delta = uint64_t(N) * span.delta;
    lanes.widest = int32_t(((N - 1) * half) >> 31) + 1;
    return lanes;
}

// Every lane's read: whole frames above the lowest read, and 31-bit weight.
template <class Isa>
struct Reads {
    typename Isa::I32 offset, weight;
};

template <class Isa>
inline Reads<Isa> lane_reads(const Lanes<Isa>& lanes, uint64_t lowest) {
    using U32 = typename Isa::U32;
    const U32 sum = U32(lanes.fraction) + (uint32_t(lowest) >> 1);
    return {lanes.frames + typename Isa::I32(sum >> 31), typename Isa::I32(sum & 0x7FFFFFFFu)};
}

// The interpolated samples y = a + w * (b - a) of a pass, formed as in every
// fast path (see LinearRead in mix_kernels_scalar.cpp): Y = y * 2^32 = a * 2^32 + f * (b - a)
// exactly in 64-bit integers, f = 2 * weight the fraction of the position,
// |Y| < 2^49, and converted to double exactly by the Isa's exact_double,
// which may want DOUBLE_BIAS_HIGH added to the upper half of Y first. The
// gains carry the 2^-32.
template <class Isa>
struct Ys {
    typename Isa::F64 low, high;  // frames 0..HALF-1, HALF..FRAMES-1
};

template <class Isa>
inline Ys<Isa> interpolate(typename Isa::I32 pairs, typename Isa::I32 weight) {
    using I32 = typename Isa::I32;
    using I64 = typename Isa::I64;
    using U64 = typename Isa::U64;
    // Each lane holds a in its low and b in its high 16 bits.
    const I32 a = (pairs << 16) >> 16;
    const I32 d = (pairs >> 16) - a;
    const I32 twice_d = d + d;
    // a moved to the upper half of each 64-bit lane is a * 2^32.
    const I32 biased_a = a + Isa::DOUBLE_BIAS_HIGH;
    const I64 low = (I64(biased_a) << 32) + Isa::mul_even(weight, twice_d);
    const I64 high = (I64(biased_a) & ~int64_t(0xFFFFFFFF)) +
                     Isa::mul_even(I32(U64(weight) >> 32), I32(U64(twice_d) >> 32));
    return {Isa::exact_double(low), Isa::exact_double(high)};
}

// The sums of products of a coefficient row (see RowRead in
// mix_kernels_scalar.cpp) of a pass, Taps frames from first_tap on in each
// lane: integers below 2^31 in size, in 32-bit lanes, so the order of the
// sum does not matter. Each pair of frames and the pair of coefficients that
// weigh them arrive as one 32-bit gather; a multiply-add of 16-bit pairs
// gives their two products' sum. The frames' sums in even lanes, frames
// 0..HALF-1, and in odd lanes widen to double exactly, as Ys.
template <class Isa, int32_t Taps>
inline Ys<Isa> row_sums(const int16_t* first_tap, const Reads<Isa>& r, const int16_t* rows) {
    using I32 = typename Isa::I32;
    using I64 = typename Isa::I64;
    const I32 row = (r.weight >> (31 - MIX_PHASE_BITS)) * Taps;
    I32 sum = Isa::madd(Isa::pairs_far(first_tap, r.offset), Isa::pairs_far(rows, row));
    for (int32_t k = 2; k < Taps; k += 2)
        sum += Isa::madd(Isa::pairs_far(first_tap + k, r.offset), Isa::pairs_far(rows + k, row));
    const int64_t bias = int64_t(Isa::DOUBLE_BIAS_HIGH) << 32;
    return {Isa::exact_double(((I64(sum) << 32) >> 32) + bias), Isa::exact_double((I64(sum) >> 32) + bias)};
}

// A value for each stereo slot of a quarter pass (HALF / 2 frames): left,
// right, left, right, ...
template <class Isa, size_t... I>
inline typename Isa::F64 stereo(double left, double right, std::index_sequence<I...>) {
    using F64 = typename Isa::F64;
    return __builtin_shufflevector(F64{left}, F64{right}, int(I % 2 ? Isa::HALF : 0)...);
}

// The number of each slot's frame in a pass, for quarter q.
template <class Isa, size_t... I>
inline typename Isa::F64 frame_numbers(int32_t q, std::index_sequence<I...>) {
    return typename Isa::F64{double(q * Isa::HALF / 2 + int32_t(I / 2))...};
}

// Gains by slot, times the scale of Y.
template <class Isa>
struct ConstGains {
    typename Isa::F64 gains;

    ConstGains(float left, float right, double scale)
        : gains(stereo<Isa>(double(left) * scale, double(right) * scale,
                            std::make_index_sequence<Isa::HALF>())) {}
    typename Isa::F64 quarter(int32_t) const { return gains; }
    void next_pass() {}
};

// Ramp gains gain + k * step of frame k equal the running sum exactly (see
// the portable ramp kernel); so does adding a pass's steps, and the scale.
template <class Isa>
struct RampGains {
    typename Isa::F64 gains[4];
    typename Isa::F64 pass_step;

    RampGains(double gain_left, double gain_right, double step_left, double step_right,
              double scale) {
        constexpr auto slots = std::make_index_sequence<Isa::HALF>();
        const auto gain = stereo<Isa>(gain_left * scale, gain_right * scale, slots);
        const auto step = stereo<Isa>(step_left * scale, step_right * scale, slots);
        for (int32_t q = 0; q < 4; ++q) gains[q] = gain + frame_numbers<Isa>(q, slots) * step;
        pass_step = double(Isa::FRAMES) * step;
    }
    typename Isa::F64 quarter(int32_t q) const { return gains[q]; }
    void next_pass() {
        for (auto& g : gains) g += pass_step;
    }
};

// y of frames Base, Base + 1, .. each twice, for its left and right slot.
template <class Isa, int32_t Base, size_t... I>
inline typename Isa::F64 spread(typename Isa::F64 y, std::index_sequence<I...>) {
    return __builtin_shufflevector(y, y, int(Base + I / 2)...);
}

// Adds Y * gain to a quarter pass: each sum in double, rounded to single
// when stored. (GCC 12 splits a generic float to double conversion of 512
// bits in two, hence the Isa's widen.)
template <class Isa>
inline void add_quarter(float* out, typename Isa::F64 y_slots, typename Isa::F64 gains) {
    using F64 = typename Isa::F64;
    using F32 = typename Isa::F32;
    const F64 sum = Isa::widen(load<F32>(out)) + y_slots * gains;
    const F32 stored = __builtin_convertvector(sum, F32);
    std::memcpy(out, &stored, sizeof stored);
}

template <class Isa, class Gains>
inline void add_pass(float* out, const Ys<Isa>& y, const Gains& g) {
    constexpr int32_t Q = Isa::HALF / 2;
    constexpr auto slots = std::make_index_sequence<Isa::HALF>();
    add_quarter<Isa>(out, spread<Isa, 0>(y.low, slots), g.quarter(0));
    add_quarter<Isa>(out + 2 * Q, spread<Isa, Q>(y.low, slots), g.quarter(1));
    add_quarter<Isa>(out + 4 * Q, spread<Isa, 0>(y.high, slots), g.quarter(2));
    add_quarter<Isa>(out + 6 * Q, spread<Isa, Q>(y.high, slots), g.quarter(3));
}

// The one loop. Linear and stepped reads: Near picks the sample pairs out of
// one window of frames loaded from the lowest read (the pass spans few
// frames), otherwise each lane's pair is gathered; a stepped read is the
// linear one at weight 0, y = a. Coefficient rows gather every frame they
// weigh, and nothing beyond.
template <class Isa, int32_t Method, bool Near, class Gains>
void mix_passes(const MixSpan& span, const Lanes<Isa>& lanes, int32_t passes, Gains gains) {
    constexpr int32_t first = MIX_REACH[Method].first;
    // In locals: the stores into out could otherwise change span for all
    // the compiler knows.
    const int16_t* const data = span.data;
    uint64_t lowest = span.pos + lanes.lowest_offset;
    float* out = span.out;
    for (int32_t p = 0; p < passes; ++p) {
        Reads<Isa> r = lane_reads(lanes, lowest);
        const int16_t* frame = data + int32_t(uint32_t(lowest >> 32));
        Ys<Isa> y;
        if constexpr (Method == MIX_CUBIC) {
            y = row_sums<Isa, 4>(frame + first, r, &mix_cubic_rows[0][0]);
        } else if constexpr (Method == MIX_SINC) {
            y = row_sums<Isa, 8>(frame + first, r, &mix_sinc_rows[0][0]);
        } else {
            if constexpr (Method == MIX_NONE) r.weight = typename Isa::I32{};
            const typename Isa::I32 pairs =
                Near ? Isa::pairs_near(frame, r.offset) : Isa::pairs_far(frame, r.offset);
            y = interpolate<Isa>(pairs, r.weight);
        }
        add_pass(out, y, gains);
        gains.next_pass();
        lowest += lanes.pass_delta;
        out += 2 * Isa::FRAMES;
    }
}

template <class Isa, int32_t Method, class Gains>
void mix_whole_passes(const MixSpan& span, int32_t passes, const Gains& gains) {
    const Lanes<Isa> lanes = lane_layout<Isa>(span);
    if (Method != MIX_CUBIC && Method != MIX_SINC && lanes.widest <= Isa::NEAR_WIDEST)
        mix_passes<Isa, Method, true>(span, lanes, passes, gains);
    else
        mix_passes<Isa, Method, false>(span, lanes, passes, gains);
}

// What Y is in units of: 2^-32 for the linear and stepped reads, which form
// it from the 32-bit fraction (a stepped Y = a * 2^32), 2^-14 for the rows.
constexpr double scale_of(int32_t method) {
    return method == MIX_CUBIC || method == MIX_SINC ? 0x1p-14 : 0x1p-32;
}

// The frames after the whole passes, for the portable kernels.
inline MixSpan rest_of(const MixSpan& span, int32_t done) {
    MixSpan rest = span;
    rest.pos = span.pos + uint64_t(done) * span.delta;
    rest.out = span.out + 2 * int64_t(done);
    rest.frames = span.frames - done;
    return rest;
}

template <class Isa, int32_t Method>
void mix_vector_const(const MixSpan& span, float gain_left, float gain_right) {
    const int32_t passes = span.frames / Isa::FRAMES;
    if (passes > 0) {
        const ConstGains<Isa> gains(gain_left, gain_right, scale_of(Method));
        mix_whole_passes<Isa, Method>(span, passes, gains);
    }
    const int32_t done = passes * Isa::FRAMES;
    if (done < span.frames) mix_kernels_scalar.mix_const[Method](rest_of(span, done), gain_left, gain_right);
}

template <class Isa, int32_t Method>
void mix_vector_ramp(const MixSpan& span, double gain_left, double gain_right, double step_left,
                     double step_right) {
    const int32_t passes = span.frames / Isa::FRAMES;
    if (passes > 0) {
        const RampGains<Isa> gains(gain_left, gain_right, step_left, step_right, scale_of(Method));
        mix_whole_passes<Isa, Method>(span, passes, gains);
    }
    const int32_t done = passes * Isa::FRAMES;
    if (done < span.frames)
        mix_kernels_scalar.mix_ramp[Method](rest_of(span, done), gain_left + double(done) * step_left,
                                            gain_right + double(done) * step_right, step_left,
                                            step_right);
}

// The kernels of an Isa, every interpolation the build has.
template <class Isa>
constexpr MixKernels vector_kernels() {
    MixKernels k{};
    k.mix_const[MIX_LINEAR] = mix_vector_const<Isa, MIX_LINEAR>;
    k.mix_ramp[MIX_LINEAR] = mix_vector_ramp<Isa, MIX_LINEAR>;
    if constexpr (MIX_INTERPOLATIONS > 1) {
        k.mix_const[MIX_NONE] = mix_vector_const<Isa, MIX_NONE>;
        k.mix_ramp[MIX_NONE] = mix_vector_ramp<Isa, MIX_NONE>;
        k.mix_const[MIX_CUBIC] = mix_vector_const<Isa, MIX_CUBIC>;
        k.mix_ramp[MIX_CUBIC] = mix_vector_ramp<Isa, MIX_CUBIC>;
        k.mix_const[MIX_SINC] = mix_vector_const<Isa, MIX_SINC>;
        k.mix_ramp[MIX_SINC] = mix_vector_ramp<Isa, MIX_SINC>;
    }
    return k;
}

}  // namespace
