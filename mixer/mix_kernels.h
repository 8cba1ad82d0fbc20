// The inner loops of the mixer and what they are given. The chunk driver
// (mix_voices.cpp) has already cut the stretch so that no loop end, ramp end
// or edge of the sample's storage falls inside it; a kernel just adds frames.
#pragma once
#include <cstdint>

// A stretch of frames of one voice. Frame k reads the sample at position
// pos + k * delta (32.32, modulo 2^64). Both are even: the position's lowest
// fraction bit is cleared before every advance and never reaches the weight,
// which takes the upper 31 fraction bits, so the positions a voice reads form
// an exact arithmetic sequence (see mix_advance in mix_position.h).
struct MixSpan {
    const int16_t* data;
    uint64_t pos;
    uint64_t delta;
    uint64_t step;   // the voice's step, for the literal reference
    bool backward;   // for the literal reference
    float* out;      // first stereo frame to add to
    int32_t frames;
};

// Constant gains: every frame adds y * gain to each side.
using MixConstFn = void (*)(const MixSpan& span, float gain_left, float gain_right);
// Ramp: frame k adds y * (gain + k * step) to each side.
using MixRampFn = void (*)(const MixSpan& span, double gain_left, double gain_right,
                           double step_left, double step_right);

// How y is read at a position in frame i (numbered as XmrInterpolation):
// linear between frames i and i + 1 by the weight; frame i alone; a
// Catmull-Rom cubic through frames i - 1 .. i + 2, or a Kaiser-windowed sinc
// of frames i - 3 .. i + 4, by the coefficient rows of the phase
// (interpolation_tables.h).
enum MixInterpolation : int32_t { MIX_LINEAR = 0, MIX_NONE = 1, MIX_CUBIC = 2, MIX_SINC = 3 };

// A build for a player that only ever reads linearly (the small Windows
// player) leaves the other ways out. The preprocessor tests the macro; code
// tests MIX_INTERPOLATIONS.
#if defined(XMRING_MIX_LINEAR_ONLY)
constexpr int32_t MIX_INTERPOLATIONS = 1;
#else
constexpr int32_t MIX_INTERPOLATIONS = 4;
#endif

// The frames a read at a position in frame i takes: i + first .. i + last.
struct MixReach {
    int32_t first, last;
};
constexpr MixReach MIX_REACH[4] = {{0, 1}, {0, 0}, {-1, 2}, {-3, 4}};

struct MixKernels {
    // By MixInterpolation.
    MixConstFn mix_const[MIX_INTERPOLATIONS];
    MixRampFn mix_ramp[MIX_INTERPOLATIONS];
    // True for the reference: the driver then steps positions and ramp gains
    // literally too, and mixes voices at gain 0 instead of skipping them.
    bool literal;
};

// The portable kernels; the vector kernels use them for the frames that do
// not fill a whole vector block.
extern const MixKernels mix_kernels_scalar;

// The literal reference is there to hold the fast loops to; a build without
// tests (the Windows player, the browser's engine) leaves it out, and with it
// the driver's literal stepping. The preprocessor tests the macro; code tests
// MIX_HAS_REFERENCE.
#if defined(XMRING_MIX_NO_REFERENCE)
constexpr bool MIX_HAS_REFERENCE = false;
#else
constexpr bool MIX_HAS_REFERENCE = true;
extern const MixKernels mix_kernels_reference;
// Frames the reference kernels have mixed in this process, counted by them
// alone: how the tests know the reference path runs the reference loops.
int64_t mix_reference_frames();
#endif
#if defined(XMRING_MIX_X86)
extern const MixKernels mix_kernels_avx2;
extern const MixKernels mix_kernels_avx512;
#endif

// The kernels mix_voices uses now: the process-wide choice of mix_path.h,
// made on first use.
const MixKernels& mix_active_kernels();
