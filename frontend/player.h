// The program's entry routine: loads the embedded song, fills the ring,
// prints three lines, opens the device and waits until the process ends,
// saying on standard error when the device is lost and when it is back.
#pragma once
#include <cstdint>

int32_t player_main();
