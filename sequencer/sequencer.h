// The tick-driven sequencer: the tick clock and song position, row processing,
// the per-tick effects, the volume envelope, fadeout and auto-vibrato, and the
// channel-to-voice update. Block filling calls seq_tick once per tick on its
// player's Sequencer, which holds everything playing changes.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "sequencer/channel.h"

struct Song;
struct Sample;
struct Instrument;
struct EnvPoint;
struct VoiceTable;

// One play of a song: its position, tempo and channels, and the voice table
// its channels play on.
struct Sequencer {
    const Song* song;
    VoiceTable* voices;
    int32_t global_volume;
    int32_t tick;
    int32_t speed;
    int32_t row;
    int32_t order;
    int32_t next_row;    // -1: none pending
    int32_t next_order;  // -1: none pending
    int32_t samples_per_tick;
    Channel channels[MAX_CHANNELS];
};

// The start of a play: order 0, row 0, the song's speed, tempo and global
// volume, cleared channels and channel c on voice c.
void seq_start(Sequencer* seq, const Song* song, VoiceTable* voices);
void seq_tick(Sequencer* seq);
// Frames in one tick at a tempo (never below one).
int32_t seq_tick_frames(int32_t bpm, int32_t rate);
void seq_set_bpm(Sequencer* seq, int32_t bpm);
void seq_row(Sequencer* seq);
void seq_volume_column(Channel* channel, uint8_t volume_byte);
void seq_tick_effects(Sequencer* seq);
void tone_porta_step(Channel* channel);
void vibrato_step(Channel* channel);

void env_step(Channel* channel, int32_t* point, int32_t* tick, uint8_t flags, uint8_t num_points,
              const EnvPoint* points, uint8_t loop_end, uint8_t loop_start, uint8_t sustain,
              int32_t* out, int32_t* value, uint8_t* done, int32_t* step, uint8_t update_bit);
// The volume envelope's tick, as row and other ticks both run it.
void volume_envelope_step(Channel* channel, const Instrument* instrument);
void fadeout_step(Channel* channel, const Instrument* instrument);
void auto_vibrato_step(Channel* channel, const Instrument* instrument);

void channel_update_voice(Sequencer* seq, Channel* channel, const Sample* sample);
int32_t amiga_period(int32_t note, int32_t finetune);
double pow2(double x);
