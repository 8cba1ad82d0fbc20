// Pieces that row processing and the tick effects share and that nobody
// outside the sequencer calls: the current row's cell of a channel, the
// vibrato position advance, the saturating add and the unclamped panning
// slide.
#pragma once
#include <cstdint>

#include "sequencer/channel.h"
#include "sequencer/sequencer.h"
#include "song/song.h"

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

// value + step, held at the 32-bit limits instead of wrapping round to the
// other end. The add's overflow flag is shorter code than a 64-bit sum tested
// against both limits; an overflow always lies on step's side.
inline int32_t add_saturating(int32_t value, int32_t step) {
    int32_t sum;
    if (__builtin_add_overflow(value, step, &sum)) return step > 0 ? INT32_MAX : INT32_MIN;
    return sum;
}

// Panning slides deliberately leave the channel's pan unclamped; only the
// voice panning is clamped. Saturating at the 32-bit limits merely keeps a
// slide that runs for weeks from overflowing.
inline int32_t pan_slide(int32_t pan, int32_t delta) { return add_saturating(pan, delta); }

// Moves vibrato_pos by vibrato_speed, wrapping into -32..31.
void vibrato_advance(Channel* channel);
