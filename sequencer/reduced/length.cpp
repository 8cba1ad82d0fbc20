// The length of a pass as the reduced set plays it: the order list straight
// through (the set has no jumps), so the sum of its row lengths is exact.
#include "sequencer/reduced/sequencer.h"
#include "song/song.h"

namespace {

struct Tempo {
    int32_t speed;
    int32_t bpm;
};

// Frames of the rows of orders [first, last), starting at tempo t, which is
// left as the last row leaves it. A row's F commands take effect on its own
// first tick, in channel order, so they set the length of that very row.
int64_t frames_of_orders(const Song* song, int32_t first, int32_t last, Tempo* t, int32_t rate) {
    int64_t frames = 0;
    for (int32_t o = first; o < last; ++o) {
        const Pattern& pattern = song->patterns[song->order_table[o]];
        for (int32_t row = 0; row < pattern.rows; ++row) {
            const uint8_t* cell = pattern.cells + int64_t(row) * song->num_channels * CELL_BYTES;
            for (int32_t c = 0; c < song->num_channels; ++c, cell += CELL_BYTES) {
                if (cell[CELL_EFFECT] != 0xF) continue;
                if (cell[CELL_PARAM] < 32) t->speed = cell[CELL_PARAM];
                else t->bpm = cell[CELL_PARAM];
            }
            // Speed 0 and below play one tick per row, as the tick clock does.
            const int32_t ticks = t->speed >= 1 ? t->speed : 1;
            frames += int64_t(ticks) * seq_tick_frames(t->bpm, rate);
        }
    }
    return frames;
}

}  // namespace

// Every further pass starts with the tempo the previous one ended with. The
// first pass ends with the loop's own rows, so whatever the loop sets is set
// at each start alike, and what it does not set stays: all loops are equal.
int64_t reduced_pass_frames(const Song* song, bool loop, int32_t rate) {
    if (!song) return 0;
    Tempo t{song->default_speed, song->default_bpm};
    const int64_t first = frames_of_orders(song, 0, song->song_length, &t, rate);
    if (!loop) return first;
    return frames_of_orders(song, song->restart_position, song->song_length, &t, rate);
}
