// Chooses the mixer's inner loops by what the processor supports. Windows
// builds stay on the portable loops unless configured with XMRING_MIX_X86.
#include "mixer/mix_path.h"

#include "mixer/mix_kernels.h"

const MixKernels* mix_kernels_active = nullptr;

namespace {

MixPath active_path = MIX_PATH_AUTO;

bool path_available(MixPath path) {
    switch (path) {
        case MIX_PATH_REFERENCE:
        case MIX_PATH_SCALAR:
            return true;
#if defined(XMRING_MIX_X86)
        case MIX_PATH_AVX2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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
        case MIX_PATH_REFERENCE:
            return &mix_kernels_reference;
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
    active_path = path;
    mix_kernels_active = kernels_of(path);
    return true;
}

MixPath mix_current_path() {
    if (mix_kernels_active == nullptr) mix_select_path(MIX_PATH_AUTO);
    return active_path;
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
