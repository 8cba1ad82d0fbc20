// The length of a pass as the reduced set plays it: the order list straight
// through (the set has no jumps), so the sum of its row lengths is exact.
// The same walk tells the row timeline of each row.
#include "sequencer/reduced/sequencer.h"
#include "song/song.h"

namespace {

// Where a walk stands: the tempo the last row left, the frames so far, and
// who hears each row.
struct Walk {
    int32_t speed;
    int32_t bpm;
    int64_t frames;
    PassRowFn on_row;
    void* user;
};

// Walks the rows of orders [first, last); false when on_row ends the walk. A
// row's F commands take effect on its own first tick, in channel order, so
// they set the length of that very row.
bool walk_orders(const Song* song, int32_t first, int32_t last, int32_t rate, Walk* w) {
    for (int32_t o = first; o < last; ++o) {
        const Pattern& pattern = song->patterns[song->order_table[o]];
        for (int32_t row = 0; row < pattern.rows; ++row) {
            const uint8_t* cell = pattern.cells + int64_t(row) * song->num_channels * CELL_BYTES;
            for (int32_t c = 0; c < song->num_channels; ++c, cell += CELL_BYTES) {
                if (cell[CELL_EFFECT] != 0xF) continue;
                if (cell[CELL_PARAM] < 32) w->speed = cell[CELL_PARAM];
                else w->bpm = cell[CELL_PARAM];
            }
            // Speed 0 and below play one tick per row, as the tick clock does.
            const int32_t ticks = w->speed >= 1 ? w->speed : 1;
            if (w->on_row && !w->on_row(w->user, PassRow{o, row, ticks, w->bpm, w->frames})) return false;
            w->frames += int64_t(ticks) * seq_tick_frames(w->bpm, rate);
        }
    }
    return true;
}

}  // namespace

// Every further pass starts with the tempo the previous one ended with. The
// first pass ends with the loop's own rows, so whatever the loop sets is set
// at each start alike, and what it does not set stays: all loops are equal.
int64_t reduced_pass_frames(const Song* song, bool loop, int32_t rate, PassRowFn on_row, void* user) {
    if (!song) return 0;
    Walk w{song->default_speed, song->default_bpm, 0, on_row, user};
    if (!walk_orders(song, 0, song->song_length, rate, &w) || !loop) return w.frames;
    w.frames = 0;
    w.on_row = nullptr;
    walk_orders(song, song->restart_position, song->song_length, rate, &w);
    return w.frames;
}
