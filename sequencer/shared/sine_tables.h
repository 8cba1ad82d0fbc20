// Sines as tables of their rounded integer results, so that no platform's
// sin() decides a bit during playback: the reduced set's vibrato, the
// auto-vibrato of both sets, and the trackers' vibrato and tremolo. The
// tests recompute them.
#pragma once
#include <cstdint>

// |sin(2 * p * 0.049087375) * 256| rounded, for vibrato positions p = -32..32.
int32_t vibrato_magnitude(int32_t p);
// 64 * sin(pos * 0.024543688f) rounded, for auto-vibrato positions 0..255.
int32_t auto_vibrato_sine(int32_t pos);
// ProTracker's sine, which FastTracker 2 and Scream Tracker 3 took: the
// first half cycle in 32 steps, |sin(step * pi / 32) * 255| truncated.
int32_t tracker_sine(int32_t step);
