// AVX2 inner loops: 8 frames a pass, by the loops of mix_kernels_x86.h.
// Chosen at run time when the processor has AVX2; frames that do not fill
// a pass go to the portable kernels.
#include <immintrin.h>

#include "mixer/mix_kernels_x86.h"

namespace {

struct Avx2 : LaneVectors<8> {
    // Near steps (the pass spans at most 15 frames): the 16 frames from the
    // lowest read as pairs starting on even frames, and again from one frame
    // later for the odd ones; a dword permute of each and a blend pick the
    // pair of every lane.
    static constexpr int32_t NEAR_WIDEST = 15;

    static I32 pairs_near(const int16_t* lowest, I32 offset) {
        const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowest));
        const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowest + 1));
        const __m256i pair_index = __m256i(offset >> 1);
        const __m256 from_even = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, pair_index));
        const __m256 from_odd = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, pair_index));
        return I32(_mm256_blendv_ps(from_even, from_odd, __m256(offset << 31)));
    }

    static I32 pairs_far(const int16_t* lowest, I32 offset) {
        const int* base = reinterpret_cast<const int*>(lowest);
        return I32(_mm256_i32gather_epi32(base, __m256i(offset), 2));
    }

    // The sum of the two signed products of each lane's 16-bit halves.
    static I32 madd(I32 a, I32 b) { return I32(_mm256_madd_epi16(__m256i(a), __m256i(b))); }

    // Signed products of the low 32 bits of each 64-bit lane.
    static I64 mul_even(I32 a, I32 b) { return I64(_mm256_mul_epi32(__m256i(a), __m256i(b))); }

    // AVX2 has no 64-bit integer to double conversion, but for an integer
    // |Y| < 2^51 the double whose bits are those of M = 2^52 + 2^51 plus Y
    // is exactly M + Y (its exponent stays that of 2^52, where the 52
    // mantissa bits count units), and subtracting M then leaves exactly Y.
    // The caller adds M's upper half to a before a moves up into it.
    static constexpr int32_t DOUBLE_BIAS_HIGH = 0x43380000;
    static F64 exact_double(I64 biased) { return F64(biased) - 0x1.8p52; }

    static F64 widen(F32 x) { return F64(_mm256_cvtps_pd(__m128(x))); }
};

}  // namespace

const MixKernels mix_kernels_avx2 = vector_kernels<Avx2>();
