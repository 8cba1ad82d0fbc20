// Which set of inner loops mix_voices uses. The first call picks the fastest
// one the processor supports; tests and benchmarks force a path to compare
// the fast loops with the plain frame-by-frame reference.
#pragma once
#include <cstdint>

enum MixPath : int32_t {
    MIX_PATH_AUTO = 0,       // fastest the processor supports (scalar on Windows by default)
    MIX_PATH_REFERENCE = 1,  // one frame at a time, positions and ramps stepped literally
    MIX_PATH_SCALAR = 2,     // portable: two frames at a time, closed-form positions
    MIX_PATH_AVX2 = 3,
    MIX_PATH_AVX512 = 4,
};

// Returns false, and changes nothing, when this build or processor lacks the path.
bool mix_select_path(MixPath path);
MixPath mix_current_path();
const char* mix_path_name(MixPath path);
