// Rounding of reals to integers, the one way the engine converts: to the
// nearest integer, ties to even (the processor's default mode, which the
// program never changes). Inline, because the sequencer and block filling
// call it per tick and per sample.
#pragma once
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

inline int64_t round_to_int(double value) {
#if defined(__x86_64__)
    // cvtsd2si rounds by the current mode, exactly as llrint does.
    return _mm_cvtsd_si64(_mm_set_sd(value));
#else
    return std::llrint(value);
#endif
}
