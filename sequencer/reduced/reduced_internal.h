// The reduced set's pieces that its row tick, other ticks, envelope and voice
// update share; nobody outside sequencer/reduced/ calls them. Also how the
// set reads the song's records, which keep what the file says.
#pragma once
#include <cstdint>

#include "sequencer/reduced/channel.h"
#include "sequencer/reduced/sequencer.h"
#include "song/song.h"

struct Instrument;
struct Sample;

// The 5 cell bytes of channel c in the current row of the current order
// entry. The loader guarantees the order entry names a pattern and that the
// tick clock only ever moves to rows inside it.
inline const uint8_t* seq_current_cell(const Sequencer* seq, int32_t c) {
    const Song* song = seq->song;
    const Pattern& pattern = song->patterns[song->order_table[seq->order]];
    return pattern.cells + (int64_t(seq->row) * song->num_channels + c) * CELL_BYTES;
}

inline bool seq_linear_frequencies(const Song* song) {
    return (song->flags & SONG_LINEAR_FREQUENCIES) != 0;
}

// Key-off is the file's note 97 (or 255, which no tracker writes), both
// NOTE_KEY_OFF in the records. Any other note from 97 up plays from beyond
// the keymap.
inline bool seq_is_key_off(uint8_t note) { return note == NOTE_KEY_OFF; }
// Instrument numbers above 128 are read as no instrument.
inline uint8_t seq_instrument_number(uint8_t cell_instrument) {
    return cell_instrument > XM_MAX_INSTRUMENT_NUMBER ? 0 : cell_instrument;
}
// An envelope of fewer than two points is off, whatever its flags say.
inline uint8_t seq_volume_envelope_flags(const Instrument* instrument) {
    return instrument->volume_envelope.count < 2 ? 0 : instrument->volume_envelope.flags;
}

// value + step, held at the 32-bit limits instead of wrapping round to the
// other end; an overflow always lies on step's side.
inline int32_t add_saturating(int32_t value, int32_t step) {
    int32_t sum;
    if (__builtin_add_overflow(value, step, &sum)) return step > 0 ? INT32_MAX : INT32_MIN;
    return sum;
}

// A channel volume slid down stops at 0, slid up at 64. Only the direction
// of the slide is limited: a sample's default volume above 64 stays until a
// slide up (even by 0) meets the top.
inline int32_t volume_slid_down(int32_t volume, int32_t by) {
    return volume - by < 0 ? 0 : volume - by;
}
inline int32_t volume_slid_up(int32_t volume, int32_t by) {
    return volume + by > 64 ? 64 : volume + by;
}

// Panning slides deliberately leave the channel's pan unclamped; only the
// voice panning is clamped. Saturating at the 32-bit limits merely keeps a
// slide that runs for weeks from overflowing.
inline int32_t pan_slide(int32_t pan, int32_t delta) { return add_saturating(pan, delta); }

// Row ticks and the other ticks.
void seq_row(Sequencer* seq);
void seq_tick_effects(Sequencer* seq);
void seq_set_bpm(Sequencer* seq, int32_t bpm);
void seq_volume_column(Channel* channel, uint8_t volume_byte);

// Steps that row ticks and other ticks share.
void tone_porta_step(Channel* channel);
void vibrato_step(Channel* channel);
// Moves vibrato_pos by vibrato_speed, wrapping into -32..31.
void vibrato_advance(Channel* channel);

// The shape of an instrument's volume envelope as the set plays it.
struct EnvelopeShape {
    const EnvPoint* points;
    uint8_t num_points;
    uint8_t flags;  // ENV_SUSTAIN, ENV_LOOP (ENV_ON is the caller's test)
    uint8_t sustain;
    uint8_t loop_start;
    uint8_t loop_end;
};
// One tick of an envelope; key_off releases its sustain point.
void env_step(VolumeEnvelope* env, const EnvelopeShape& shape, bool key_off);
// The volume envelope's tick, as row and other ticks both run it; false
// when the instrument has no volume envelope.
bool volume_envelope_step(Channel* channel, const Instrument* instrument);
void fadeout_step(Channel* channel, const Instrument* instrument);
void auto_vibrato_step(Channel* channel, const Instrument* instrument);

// Turns the channel into its voice's sample, step and target loudnesses.
void channel_update_voice(Sequencer* seq, Channel* channel, const Sample* sample);
