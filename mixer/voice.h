// The voice table and the voice mixer. Every channel owns voices c and c + 32;
// the sequencer writes a voice's sample, step and target loudnesses once per
// tick, and mix_voices adds voices 0..63 into a float stereo buffer.
#pragma once
#include <cstdint>

struct Sample;

struct Voice {
    int32_t index;
    int32_t volume;
    int32_t pan;
    const Sample* sample;  // null: silent, skipped by the mixer
    int32_t left_target;
    int32_t right_target;
    int32_t pos_int;
    uint32_t pos_frac;
    uint32_t step_frac;
    uint32_t step_int;
    int32_t direction;  // 1 forward, anything else backward
    int32_t seen_left;
    int32_t seen_right;
    int32_t cur_left;   // loudness x 256
    int32_t cur_right;
    float ramp_step_left;
    float ramp_step_right;
    int32_t ramp_frames;
};

constexpr int NUM_VOICES = 256;
constexpr int MIXED_VOICES = 64;
constexpr int32_t VOICE_FORWARD = 1;
constexpr int32_t VOICE_BACKWARD = 2;

extern Voice voices[NUM_VOICES];

// Set at play start: frames in one volume ramp and its single-precision reciprocal.
extern int32_t ramp_samples;
extern float ramp_reciprocal;

// Adds frames stereo frames of voices 0..63 to out (left first). Does nothing
// for frames <= 0.
void mix_voices(float* out, int32_t frames);
