// The voice table and the voice mixer. The table is a pool of voices, each
// playing for one channel or for none; the sequencer hands its channels
// their voices, and writes a voice's sample, step and target loudnesses
// once per tick; mix_voices adds every voice, in index order, into a float
// stereo buffer. Each player owns its table; the mixer keeps no state of
// its own.
#pragma once
#include <cstdint>

struct Sample;

struct Voice {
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
    // A ramp under way: its gain per frame and the frames it has left. The
    // mixer starts one of the table's length when the targets differ from
    // those it saw; a sequencer may start its own by setting these and
    // seen_left/seen_right to the targets. At its end the loudness takes
    // the targets.
    float ramp_step_left;
    float ramp_step_right;
    int32_t ramp_frames;
    // The gain of one target unit, and the target units in one of gain:
    // VOICE_GAIN_PER_LOUDNESS and 255 for whole loudness units. The complete
    // set counts finer.
    float gain_unit;
    float units_per_gain;
    // What the complete set aims each side at this tick and aimed at the
    // last, apart from the targets it hands the mixer; the mixer never
    // reads them.
    int32_t aim_left, aim_right;
    int32_t aimed_left, aimed_right;
    // The channel the voice plays for: what a channel's mute and level
    // count. VOICE_NO_CHANNEL for a voice no channel was given.
    int32_t channel;
};

// The gain of one loudness unit: the single-precision value nearest to
// 1/255. A ramp step is a gain per frame.
constexpr float VOICE_GAIN_PER_LOUDNESS = 0x1.010102p-8f;
constexpr float VOICE_UNITS_PER_GAIN = 255.0f;

constexpr int NUM_VOICES = 64;
static_assert(NUM_VOICES <= 64, "masks of voices keep one bit a voice in 64");
// A voice that plays for no channel.
constexpr int32_t VOICE_NO_CHANNEL = -1;
constexpr int32_t VOICE_FORWARD = 1;
constexpr int32_t VOICE_BACKWARD = 2;

// A build for a player that plays every song at the default render
// settings (the small Windows player: linear interpolation, nothing muted)
// leaves out what the settings ask of the mixer and of block filling. The
// preprocessor tests the macros; code tests these.
#if defined(XMRING_RENDER_DEFAULTS_ONLY)
constexpr bool RENDER_HAS_SETTINGS = false;
#else
constexpr bool RENDER_HAS_SETTINGS = true;
#endif
#if defined(XMRING_MIX_LINEAR_ONLY)
constexpr bool MIX_HAS_INTERPOLATIONS = false;
#else
constexpr bool MIX_HAS_INTERPOLATIONS = true;
#endif

// One player's voices and the length of its volume ramps.
struct VoiceTable {
    Voice voices[NUM_VOICES];
    int32_t ramp_samples;   // frames in one volume ramp
    float ramp_reciprocal;  // its single-precision reciprocal
    int32_t rate;           // output frames per second, which the steps count in
    // What the render settings ask of the mixer: the voices that move on
    // unheard (bit i for voice i), and how samples are read between frames
    // (a MixInterpolation; anything else reads linearly). Zero for the
    // defaults.
    uint64_t silent;
    int32_t interpolation;
};

// Silent voices with a step of one frame, and the ramp length of the mix
// rate: the state every play starts from.
void voice_table_reset(VoiceTable* table);
// Renders at rate (MIN_RATE..MAX_RATE) from here on: the ramp length follows.
void voice_table_set_rate(VoiceTable* table, int32_t rate);

// Gives the voice to a channel (or to none): from here on it plays for it.
void voice_table_give(VoiceTable* table, int32_t voice, int32_t channel);
// The voices of the channels whose bits are set (bit c for channel c), as a
// mask of bits by voice index.
uint64_t voice_table_voices_of(const VoiceTable* table, uint64_t channels);

// A channel's new note goes to another voice the channel was given, which
// takes over the old voice's state, while the old voice, silenced through
// its targets, is ramped down and keeps playing from where it was. Returns
// the voice the note starts on: the first of the channel's other voices by
// index, or the same voice where the channel has no other. (Voices given to
// no channel count as one channel's: a sequencer uses none of them.)
Voice* voice_hand_over(VoiceTable* table, Voice* voice);

// Adds frames stereo frames of every voice to out (left first), each voice
// added whole before the next, in index order. Does nothing for frames <= 0.
// With out null the voices move on as they would while mixing, without a
// frame being read: how a seek goes ahead, and how the silent voices of the
// table move on.
void mix_voices(VoiceTable* table, float* out, int32_t frames);
