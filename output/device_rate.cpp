// The device's own rate, for hosts that render at it.
#include "platform/platform.h"
#include "xmring.h"

int32_t xmr_device_rate(void) { return audio_native_rate(); }
