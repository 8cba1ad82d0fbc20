// The voice table and the ramp length, shared by the sequencer, which writes
// the voices once per tick, playback start, which clears them and sets the
// ramp length, and the mixer.
#include "mixer/voice.h"

Voice voices[NUM_VOICES];
int32_t ramp_samples;
float ramp_reciprocal;
