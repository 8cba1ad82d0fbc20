// The program's entry routine: loads the embedded song, starts playback,
// prints three lines and polls the position queries until the process ends.
#pragma once
#include <cstdint>

int32_t player_main();
