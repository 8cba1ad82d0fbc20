// What the tracker core offers the formats' rules (xm/, mod/, s3m/) beside
// its records: volume and pan arithmetic, oscillators, the start of a song,
// the song flow's building blocks and the end of a channel's tick. Nobody
// outside sequencer/ calls them.
#pragma once
#include <cstdint>

#include "sequencer/core/tracker.h"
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

// The channels the sequencer plays: the song's, up to its table's size.
inline int32_t complete_channel_count(const Song* song) { return song_played_channels(song); }

// The change of volume on this tick ramps quickly (where the format's ramps
// tell quick changes from the others).
inline void complete_quick_ramp(CompleteChannel* ch) { ch->quick_ramp = true; }

// The start of a song (TrackerRules::start): the voices' gain under a master
// volume factor (1 for none), and every channel's pan, 0..255, from pans[c]
// or the centre where pans is null.
void complete_set_gain(CompleteSequencer* seq, double master);
void complete_start_pans(CompleteSequencer* seq, const SongChannel* pans);

// The song flow (flow.cpp): the row tick's pending changes, applied when the
// row ends. A jump to an order (0 or past the list starts the song over; the
// list's length itself goes round to the restart), a break to a row of the
// next order, and a pattern delay of rows repeats.
void complete_jump_to_order(CompleteSequencer* seq, int32_t order);
void complete_break_to_row(CompleteSequencer* seq, int32_t row);
void complete_delay_rows(CompleteSequencer* seq, int32_t repeats);
// A pattern loop command with FastTracker 2's and ProTracker's rules: a
// count of 0 sets the loop's row, any other loops that many times more.
void complete_pattern_loop(CompleteSequencer* seq, PatternLoop* loop, uint8_t count);
// The loop state of every channel's own pattern loop (TrackerRules::loop_state
// for formats that keep one a channel). The row an idle loop would start
// from is left out: songs set it again before they loop.
void complete_channel_loop_state(const CompleteSequencer* seq, LoopState* state);

// Vibrato's and tremolo's oscillators as the Amiga trackers and their heirs
// run them: a parameter's nibbles set the speed (x 4) and depth where not 0;
// the waveform's size 0..255 at a position by the wave control's low two
// bits (sine, ramp down, square). The ramp turns at the vibrato's half
// cycle, also for the tremolo: ProTracker reads the vibrato's position
// there, and FastTracker 2 kept the slip.
void complete_set_oscillator(Oscillator* o, uint8_t param);
int32_t complete_wave(uint8_t wave, uint8_t pos, uint8_t vibrato_pos);

// The end of a channel's tick: the format's sound, then the voice update.
void complete_channel_finish(CompleteSequencer* seq, CompleteChannel* ch);
// Once every channel has played the tick and its length is known: the
// volume ramps of every voice whose loudness changes (voice_output.cpp).
void complete_start_ramps(CompleteSequencer* seq);
void complete_advance_position(CompleteSequencer* seq);
// The end of a tick without envelopes or fades of its own (TrackerRules::
// sound): the channel's volume at the note's fade level, its pan and its
// period as the effects leave them.
void complete_plain_sound(CompleteSequencer* seq, CompleteChannel* ch);
// FastTracker 2's square-root pan law (TrackerRules::pan_law).
void complete_square_root_pan(int32_t volume, int32_t pan, int32_t* left, int32_t* right);

