// What a player's render settings come to: which voices are heard, how
// samples are read, and the gain and stereo width applied to a block's
// floats. Worked out when the settings change; block filling
// (block_fill.cpp) applies them to every block it mixes.
#pragma once
#include <cstdint>

#include "xmring.h"

struct RenderPlan {
    uint64_t silent_channels;  // bit c: channel c is not heard
    int32_t interpolation;   // a MixInterpolation
    // Gain and width other than the defaults: each frame (L, R) becomes
    // (direct * L + cross * R, cross * L + direct * R).
    bool changes_floats;
    float direct, cross;
};

RenderPlan render_plan(const XmrRenderSettings& settings);

// 10^(db / 20) rounded to single precision, db within -60..24 (NaN as 0).
float render_gain(float db);

// Applies the plan's gain and width to frames stereo frames, in place.
void render_apply(const RenderPlan& plan, float* mix, int32_t frames);
