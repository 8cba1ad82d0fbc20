// Chooses the mixer's inner loops by what the processor supports. Windows
// builds stay on the portable loops unless configured with XMRING_MIX_X86.
#include "mixer/mix_path.h"

#include <atomic>

#include "mixer/mix_kernels.h"

namespace {

// The one process-wide choice. Players on several threads may make the first
// choice at once; they all store the same value.
std::atomic<MixPath> active_path{MIX_PATH_AUTO};
std::atomic<const MixKernels*> active_kernels{nullptr};

bool path_available(MixPath path) {
    switch (path) {
        case MIX_PATH_REFERENCE:
            return MIX_HAS_REFERENCE;
        case MIX_PATH_SCALAR:
            return true;
#if defined(XMRING_MIX_X86)
        case MIX_PATH_AVX2:
            return __builtin_cpu_supports("avx2");
        case MIX_PATH_AVX512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
        default:
            return false;
    }
}

const MixKernels* kernels_of(MixPath path) {
    switch (path) {
#if !defined(XMRING_MIX_NO_REFERENCE)
        case MIX_PATH_REFERENCE:
            return &mix_kernels_reference;
#endif
#if defined(XMRING_MIX_X86)
        case MIX_PATH_AVX2:
            return &mix_kernels_avx2;
        case MIX_PATH_AVX512:
            return &mix_kernels_avx512;
#endif
        default:
            return &mix_kernels_scalar;
    }
}

}  // namespace

bool mix_select_path(MixPath path) {
    if (path == MIX_PATH_AUTO) {
        path = MIX_PATH_SCALAR;
        if (path_available(MIX_PATH_AVX2)) path = MIX_PATH_AVX2;
        if (path_available(MIX_PATH_AVX512)) path = MIX_PATH_AVX512;
    }
    if (!path_available(path)) return false;
    active_path.store(path, std::memory_order_relaxed);
    active_kernels.store(kernels_of(path), std::memory_order_release);
    return true;
}

MixPath mix_current_path() {
    if (active_kernels.load(std::memory_order_acquire) == nullptr) mix_select_path(MIX_PATH_AUTO);
    return active_path.load(std::memory_order_relaxed);
}

const MixKernels& mix_active_kernels() {
#if defined(XMRING_MIX_NO_REFERENCE) && !defined(XMRING_MIX_X86)
    // The portable loops are the only ones built: nothing to choose, and
    // no choice to wait for.
    return mix_kernels_scalar;
#else
    const MixKernels* k = active_kernels.load(std::memory_order_acquire);
    if (k == nullptr) {
        mix_select_path(MIX_PATH_AUTO);
        k = active_kernels.load(std::memory_order_acquire);
    }
    return *k;
#endif
}

const char* mix_path_name(MixPath path) {
    switch (path) {
        case MIX_PATH_AUTO: return "auto";
        case MIX_PATH_REFERENCE: return "reference";
        case MIX_PATH_SCALAR: return "scalar";
        case MIX_PATH_AVX2: return "avx2";
        case MIX_PATH_AVX512: return "avx512";
    }
    return "unknown";
}
