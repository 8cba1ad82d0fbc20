// xmrender's options for the render settings of its player: channel lists
// for mute and solo, decibels, percent and the interpolation's name. Called
// by xmrender's argument loop.
#include "render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// A build that renders at the default settings alone refuses the options.
#if !defined(XMRING_RENDER_DEFAULTS_ONLY)
static_assert(XMR_MAX_CHANNELS == 64, "the messages below name the channels");
namespace {

// "1,3,5-8": channels from 1, each alone or a range, into bits from 0.
bool parse_channels(const char* text, uint64_t* bits) {
    *bits = 0;
    // p walks the text. Each pass reads one number or range, then needs either a comma or the end.
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        errno = 0;
        const long first = std::strtol(p, &end, 10);
        // strtol skips leading spaces and accepts a sign, so " 3" and "+3" pass. "0", "65" and an
        // empty item, as in "1,,2", fail.
        if (end == p || errno || first < 1 || first > XMR_MAX_CHANNELS) return false;
        long last = first;
        p = end;
        if (*p == '-') {
            const char* from = p + 1;
            last = std::strtol(from, &end, 10);
            // A range must run upward within 1 to 64: "5-8" passes, while "8-5" and "5-" fail.
            if (end == from || errno || last < first || last > XMR_MAX_CHANNELS) return false;
            p = end;
        }
        // Channel c sets bit c - 1, so the shift stays within 0 to 63. For example, "1,3,5-8"
        // gives 0xF5.
        for (long c = first; c <= last; ++c) *bits |= uint64_t(1) << (c - 1);
        if (*p == '\0') return true;
        // A trailing comma leaves an empty item, which the next pass rejects, and any other
        // separator fails at once. On failure, *bits keeps the channels read so far.
        if (*p++ != ',') return false;
    }
}

bool parse_real(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    *out = std::strtod(text, &end);
    // The whole text must be a number, so "3dB" fails. errno catches overflow, and isfinite
    // rejects the "inf" and "nan" that strtod accepts.
    return !errno && end != text && *end == '\0' && std::isfinite(*out);
}

}  // namespace
#endif

// The match is exact and case-sensitive. main calls this first, and parse_render_option's last
// branch relies on the option being one of these five.
bool is_render_option(const char* option) {
    for (const char* name : {"--mute", "--solo", "--gain", "--stereo", "--interpolation"})
        if (!std::strcmp(option, name)) return true;
    return false;
}

// Each branch writes only its own field of render. A repeated option overwrites its field, and
// different options add up.
const char* parse_render_option(const char* option, const char* value, XmrRenderSettings* render) {
#if defined(XMRING_RENDER_DEFAULTS_ONLY)
    (void)option;
    (void)value;
    (void)render;
    // In this build every render option fails with the same message; is_render_option still
    // recognises them, so the message names the cause.
    return "this build renders at the default settings only";
#else
    double number = 0;
    if (!std::strcmp(option, "--mute")) {
        if (!parse_channels(value, &render->muted))
            return "--mute takes channel numbers from 1 to 64, such as 2 or 1,3,5-8";
    } else if (!std::strcmp(option, "--solo")) {
        if (!parse_channels(value, &render->solo))
            return "--solo takes channel numbers from 1 to 64, such as 2 or 1,3,5-8";
    } else if (!std::strcmp(option, "--gain")) {
        if (!parse_real(value, &number) || number < -60 || number > 24)
            return "--gain takes decibels from -60 to 24";
        render->gain_db = float(number);
    } else if (!std::strcmp(option, "--stereo")) {
        // A fraction such as 50.5 fails the floor check, so lround only converts a value that is
        // already whole.
        if (!parse_real(value, &number) || number != std::floor(number) || number < 0 || number > 200)
            return "--stereo takes a whole percent from 0 (mono) to 200";
        // The settings' 0 is the default width; mono is below it.
        render->stereo_separation = number == 0 ? -1 : int32_t(std::lround(number));
    } else {
        // The index becomes the XmrInterpolation value, so this order must match that enum's
        // order.
        static const char* const names[] = {"linear", "none", "cubic", "sinc"};
        int32_t method = 0;
        while (method < 4 && std::strcmp(value, names[method])) ++method;
        if (method == 4) return "--interpolation takes none, linear, cubic or sinc";
#if defined(XMRING_MIX_LINEAR_ONLY)
        // Only linear passes here. The other names are still recognised, so their error is about
        // the build rather than the spelling.
        if (method != XMR_INTERPOLATION_LINEAR) return "this build reads samples linearly only";
#endif
        render->interpolation = XmrInterpolation(method);
    }
    return nullptr;
#endif
}
