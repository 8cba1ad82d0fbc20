// Per-track playing state of the reduced set, and the routines that find a
// channel's instrument and sample and reset it from a new instrument. Row
// processing and the tick effects write channels; channel_update_voice turns
// them into voice parameters.
#pragma once
#include <cstdint>

struct Song;
struct Sample;
struct Instrument;
struct Voice;

constexpr uint8_t UPDATE_PITCH = 1;
constexpr uint8_t UPDATE_VOLUME = 2;
constexpr uint8_t UPDATE_PAN = 4;
constexpr uint8_t UPDATE_TRIGGER = 8;

// A volume envelope's running state. The value and its per-tick step are
// 16.16 fixed point; out is the level 0..64 the voice update reads.
struct VolumeEnvelope {
    int32_t tick;
    int32_t point;
    int32_t value;
    int32_t out;
    int32_t step;
    uint8_t done;
};

struct Channel {
    uint8_t note;
    uint8_t update_flags;
    Voice* voice;
    int32_t period;
    int32_t volume;
    int32_t pan;
    int32_t period_delta;
    VolumeEnvelope vol_env;
    int32_t fadeout_volume;
    // The voice's volume and panning as last worked out: a tick may update
    // either alone, and its targets come from both.
    int32_t voice_volume;
    int32_t voice_pan;
    int32_t autovib_pos;
    int32_t autovib_sweep_count;
    uint8_t key_off;
    uint8_t instrument;
    uint8_t real_note;
    int32_t note_period;
    uint8_t volslide_param;
    int32_t porta_target;
    uint8_t porta_speed;
    int8_t vibrato_pos;
    uint8_t vibrato_speed;
    uint8_t vibrato_depth;
    // The last linear-table pitch and its frequency: pow2 is the costliest
    // step of a tick and most ticks ask for the same pitch again.
    bool pitch_cached;
    int64_t pitch_key;
    int32_t pitch_frequency;
};

struct ChannelLookup {
    const Instrument* instrument;
    const Sample* sample;
};

ChannelLookup channel_lookup(const Song* song, const Channel* channel);
void channel_reset_instrument(Channel* channel, const Sample* sample);
