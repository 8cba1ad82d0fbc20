// The tick-driven sequencer: the tick clock and song position, row processing,
// the per-tick effects, the volume envelope, fadeout and auto-vibrato, and the
// channel-to-voice update. Block filling calls seq_tick through the song's
// tick_handler once per tick; song_play calls seq_set_bpm.
#pragma once
#include <cstdint>

struct Song;
struct Channel;
struct Sample;
struct Instrument;
struct EnvPoint;

void seq_tick(Song* song);
void seq_set_bpm(Song* song, int32_t bpm);
void seq_row(Song* song);
void seq_volume_column(Channel* channel, uint8_t volume_byte);
void seq_tick_effects(Song* song);
void tone_porta_step(Channel* channel);
void vibrato_step(Channel* channel);

void env_step(Channel* channel, int32_t* point, int32_t* tick, uint8_t flags, uint8_t num_points,
              const EnvPoint* points, uint8_t loop_end, uint8_t loop_start, uint8_t sustain,
              int32_t* out, int32_t* value, uint8_t* done, int32_t* step, uint8_t update_bit);
void fadeout_step(Channel* channel, const Instrument* instrument);
void auto_vibrato_step(Channel* channel, const Instrument* instrument);

void channel_update_voice(Channel* channel, const Sample* sample, const Song* song);
int32_t amiga_period(int32_t note, int32_t finetune);
double pow2(double x);
