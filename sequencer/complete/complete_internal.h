// The complete set's pieces that its row tick, other ticks, clock, song
// flow, voice update and length scan share; nobody outside
// sequencer/complete/ calls them.
#pragma once
#include <cstdint>

#include "sequencer/complete/complete.h"
#include "song/song.h"

// Volumes and the global volume, 0..64: a slide down stops at 0, a slide
// up (or a value set) at 64, and what can go either way at both.
inline int32_t volume_down_to_0(int32_t v) { return v < 0 ? 0 : v; }
inline int32_t volume_up_to_64(int32_t v) { return v > 64 ? 64 : v; }
inline int32_t clamp_volume(int32_t v) { return volume_down_to_0(volume_up_to_64(v)); }

// Sets the channel's pan and flags it for the mixer on this tick.
inline void complete_move_pan(CompleteChannel* ch, int32_t pan) {
    ch->out_pan = pan;
    ch->pan_moved = true;
}

inline int32_t complete_rows_of(const Song* song, int32_t order) {
    return song->patterns[song->order_table[order]].rows;
}

void complete_row(CompleteSequencer* seq);
void complete_effects_tick(CompleteSequencer* seq, CompleteChannel* ch);
void complete_advance_position(CompleteSequencer* seq);
// The row tick's commands that move the song position or time it: B, D, F,
// E6x, EEx. False for every other effect. The length scan runs these alone.
bool complete_flow_effect(CompleteSequencer* seq, CompleteChannel* ch);
void complete_start_note(CompleteSequencer* seq, CompleteChannel* ch, uint8_t note, uint8_t effect,
                         uint8_t param);
void complete_reset_volume(CompleteChannel* ch);
void complete_restart_envelopes(CompleteChannel* ch);
void complete_key_off(CompleteChannel* ch);
void complete_multi_retrig(CompleteSequencer* seq, CompleteChannel* ch);
void complete_set_envelope_position(CompleteChannel* ch, uint8_t position);
// Envelopes, fadeout and auto-vibrato for one tick, then the voice update.
void complete_channel_finish(CompleteSequencer* seq, CompleteChannel* ch);
// Once every channel has played the tick and its length is known: the
// volume ramps of every voice whose loudness changes, as FastTracker 2's
// mixer runs them (see voice.cpp).
void complete_start_ramps(CompleteSequencer* seq);
// The change of volume on this tick ramps quickly.
inline void complete_quick_ramp(CompleteChannel* ch) { ch->quick_ramp = true; }
int32_t complete_note_period(const Song* song, int32_t note, int32_t finetune);
// The 32.32 step, frames per output frame at rate, of a period (0..65535) in
// the song's frequency table, as FastTracker 2 works it out in 16.16; 0 for
// period 0, where the voice stands still.
uint64_t complete_step(const Song* song, int32_t period, int32_t rate);
// Periods are FastTracker 2's 16-bit words, 0..65535. Portamento down (to
// lower pitch) adds and wraps past 65535; only a result that reads as 32000
// to 32767 when signed is held at 31999. Portamento up subtracts, and a
// result below 1 when read as signed becomes 1. Either plays from this tick.
void complete_slide_period_down(CompleteChannel* ch, int32_t amount);
void complete_slide_period_up(CompleteChannel* ch, int32_t amount);
// The period of the note nearest below period, moved up by semitones (for
// arpeggio and glissando).
int32_t complete_snapped_period(const Song* song, const CompleteChannel* ch, int32_t period,
                          int32_t semitones);
