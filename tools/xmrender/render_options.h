// xmrender's options for the render settings of its player: --mute, --solo,
// --gain, --stereo and --interpolation. Called by xmrender's argument loop.
#pragma once
#include "xmring.h"

// True when option is one of them (each takes a value).
bool is_render_option(const char* option);
// Puts option's value into render. Null when it did, else what is wrong.
const char* parse_render_option(const char* option, const char* value, XmrRenderSettings* render);
