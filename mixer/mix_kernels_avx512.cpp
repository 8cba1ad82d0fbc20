// AVX-512 inner loops: 16 frames a pass, by the loops of mix_kernels_x86.h.
// Chosen at run time when the processor has AVX-512 F, BW, DQ and VL;
// frames that do not fill a pass go to the portable kernels.
#include <immintrin.h>

// GCC 12's AVX-512 headers start some results from _mm512_undefined_*(),
// which it then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "mixer/mix_kernels_x86.h"

namespace {

struct Avx512 : LaneVectors<16> {
    // Near steps (the pass spans at most 31 frames): one load of 32 frames
    // from the lowest read, and a word permute picks both neighbours of
    // every lane (word 2j from frame offset, word 2j + 1 from offset + 1).
    static constexpr int32_t NEAR_WIDEST = 30;

    static I32 pairs_near(const int16_t* lowest, I32 offset) {
        const I32 index = (offset | (offset << 16)) + 0x10000;
        return I32(_mm512_permutexvar_epi16(__m512i(index), _mm512_loadu_si512(lowest)));
    }

    static I32 pairs_far(const int16_t* lowest, I32 offset) {
        return I32(_mm512_i32gather_epi32(__m512i(offset), lowest, 2));
    }

    static constexpr int32_t DOUBLE_BIAS_HIGH = 0;
    static F64 exact_double(I64 y) { return F64(_mm512_cvtepi64_pd(__m512i(y))); }

    static F64 widen(F32 x) { return F64(_mm512_cvtps_pd(__m256(x))); }

    // The sum of the two signed products of each lane's 16-bit halves.
    static I32 madd(I32 a, I32 b) { return I32(_mm512_madd_epi16(__m512i(a), __m512i(b))); }

    // Signed products of the low 32 bits of each 64-bit lane.
    static I64 mul_even(I32 a, I32 b) { return I64(_mm512_mul_epi32(__m512i(a), __m512i(b))); }
};

}  // namespace

const MixKernels mix_kernels_avx512 = vector_kernels<Avx512>();
