// WINMM does not tell the mixer's rate: the device is opened at the
// player's, and Windows resamples.
#include "platform/platform.h"

int32_t audio_native_rate() { return 0; }
