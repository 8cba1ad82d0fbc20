// xmrender --info: a module's facts as a musician wants them before
// rendering, including the effects the engine will not play.
#pragma once
#include <cstdio>

#include "xmring.h"

// The facts, with what the effect set of options leaves out.
void print_module_info(FILE* out, const char* name, const Song* song, const XmrPlayerOptions* options);
