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
inline void tracker_move_pan(TrackerChannel* ch, int32_t pan) {
    ch->out_pan = pan;
    ch->pan_moved = true;
}

inline int32_t tracker_rows_of(const Song* song, int32_t order) {
    return song->patterns[song->order_table[order]].rows;
}

// The channels the sequencer plays: the song's, up to its table's size.
inline int32_t tracker_channel_count(const Song* song) { return song_played_channels(song); }

// The change of volume on this tick ramps quickly (where the format's ramps
// tell quick changes from the others).
inline void tracker_quick_ramp(TrackerChannel* ch) { ch->quick_ramp = true; }

// The start of a song (TrackerRules::start): the voices' gain under a master
// volume factor (1 for none), and every channel's pan, 0..255, from pans[c]
// or the centre where pans is null.
void tracker_set_gain(TrackerSequencer* seq, double master);
void tracker_start_pans(TrackerSequencer* seq, const SongChannel* pans);

// The song flow (flow.cpp): the row tick's pending changes, applied when the
// row ends. A jump to an order (0 or past the list starts the song over; the
// list's length itself goes round to the restart), a break to a row of the
// next order, and a pattern delay of rows repeats.
void tracker_jump_to_order(TrackerSequencer* seq, int32_t order);
void tracker_break_to_row(TrackerSequencer* seq, int32_t row);
void tracker_delay_rows(TrackerSequencer* seq, int32_t repeats);
// A pattern loop command with FastTracker 2's and ProTracker's rules: a
// count of 0 sets the loop's row, any other loops that many times more.
void tracker_pattern_loop(TrackerSequencer* seq, PatternLoop* loop, uint8_t count);
// The loop state of every channel's own pattern loop (TrackerRules::loop_state
// for formats that keep one a channel). The row an idle loop would start
// from is left out: songs set it again before they loop.
void tracker_channel_loop_state(const TrackerSequencer* seq, LoopState* state);

// Vibrato's and tremolo's oscillators as the Amiga trackers and their heirs
// run them: a parameter's nibbles set the speed (x 4) and depth where not 0;
// the waveform's size 0..255 at a position by the wave control's low two
// bits (sine, ramp down, square). The ramp turns at the vibrato's half
// cycle, also for the tremolo: ProTracker reads the vibrato's position
// there, and FastTracker 2 kept the slip.
void tracker_set_oscillator(Oscillator* o, uint8_t param);
int32_t tracker_wave(uint8_t wave, uint8_t pos, uint8_t vibrato_pos);

// The end of a channel's tick: the format's sound, then the voice update.
void tracker_channel_finish(TrackerSequencer* seq, TrackerChannel* ch);
// Once every channel has played the tick and its length is known: the
// volume ramps of every voice whose loudness changes (voice_output.cpp).
void tracker_start_ramps(TrackerSequencer* seq);
void tracker_advance_position(TrackerSequencer* seq);
// The end of a tick without envelopes or fades of its own (TrackerRules::
// sound): the channel's volume, pan and period as the effects leave them.
void tracker_plain_sound(TrackerSequencer* seq, TrackerChannel* ch);
// FastTracker 2's square-root pan law (TrackerRules::pan_law).
void tracker_square_root_pan(int32_t volume, int32_t pan, int32_t* left, int32_t* right);

