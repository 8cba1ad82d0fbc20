// Mute, solo, gain, stereo width and interpolation of a player: the settings
// hosts change while it plays (xmr_player_set_render), and what block
// filling makes of them before every block.
#include "player/render_settings.h"

#include <cmath>
#include <cstring>

#include "base/rounding.h"
#include "player/player.h"

void xmr_player_set_render(XmrPlayer* player, const XmrRenderSettings* settings) {
    if (!player) return;
    player->options.render = settings ? *settings : XmrRenderSettings{};
    player->render = render_plan(player->options.render);
}

// Worked out in double with + - * / alone, so that every build rounds it the
// same way (a library's pow may not): 10^(db/20) = 2^y with y = db * log2(10)
// / 20, split into y = n + f with n whole (-10 to 4) and |f| <= 1/2; 2^f =
// e^t with t = f * ln 2, |t| < 0.35, by its series to the 17th power (the
// rest is below 10^-20), times 2^n exactly. The double is good to a few
// units of its last place, far below the single precision it is rounded to.
float render_gain(float db) {
    if (std::isnan(db)) return 1.0f;
    if (db < -60.0f) db = -60.0f;
    if (db > 24.0f) db = 24.0f;
    const double log2_10_over_20 = 0.16609640474436811739;
    const double ln_2 = 0.69314718055994530942;
    const double y = double(db) * log2_10_over_20;
    const int32_t n = int32_t(round_to_int(y));
    const double t = (y - double(n)) * ln_2;
    double e = 1.0;
    // Unrolled, the loop would take more of the web build's bytes than it
    // saves time, once a block.
#pragma GCC unroll 1
    for (int32_t k = 17; k >= 1; --k) e = 1.0 + e * t / double(k);
    return float(e * (double(int64_t(1) << (n + 16)) * 0x1p-16));
}

RenderPlan render_plan(const XmrRenderSettings& settings) {
    RenderPlan plan{};
    // The settings keep all 64 bits of the masks (options.render). A solo of
    // bits past the song's channels alone silences every channel it has.
    uint64_t silent = settings.muted;
    if (settings.solo != 0) silent |= ~settings.solo;
    plan.silent_channels = silent;
    // A C host may store any int there, which C++ may not load as the enum.
    int32_t method;
    static_assert(sizeof method == sizeof settings.interpolation);
    std::memcpy(&method, &settings.interpolation, sizeof method);
    plan.interpolation = method >= 0 && method <= XMR_INTERPOLATION_SINC ? method : 0;

    int32_t width = settings.stereo_separation;
    if (width == 0) width = 100;
    if (width < 0) width = 0;
    if (width > 200) width = 200;
    const float gain = render_gain(settings.gain_db);
    plan.changes_floats = gain != 1.0f || width != 100;
    // gain * (1 +- width / 100) / 2: at 100 % exactly the gain and 0, at
    // 0 % half the gain twice.
    plan.direct = float(double(gain) * double(100 + width) / 200.0);
    plan.cross = float(double(gain) * double(100 - width) / 200.0);
    return plan;
}

// The products of two floats are exact in double; their sum is rounded to
// double, and that to single when it is stored. At 0 % both sides are the
// same sum of the same products, so they come out equal.
void render_apply(const RenderPlan& plan, float* mix, int32_t frames) {
    const double direct = plan.direct, cross = plan.cross;
    for (int32_t k = 0; k < frames; ++k) {
        const double left = mix[2 * k], right = mix[2 * k + 1];
        mix[2 * k] = float(direct * left + cross * right);
        mix[2 * k + 1] = float(cross * left + direct * right);
    }
}
