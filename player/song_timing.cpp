// The length of a pass of a song. The complete set runs its sequencer over
// the pass; the reduced set plays the order list straight through (it has no
// jumps), so the sum of its row lengths is exact.
#include "sequencer/complete.h"
#include "sequencer/sequencer.h"
#include "player/player.h"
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

int64_t reduced_pass_frames(const Song* song, int32_t rate) {
    Tempo t{song->default_speed, song->default_bpm};
    return frames_of_orders(song, 0, song->song_length, &t, rate);
}

// Every further pass starts with the tempo the previous one ended with. The
// first pass ends with the loop's own rows, so whatever the loop sets is set
// at each start alike, and what it does not set stays: all loops are equal.
int64_t reduced_loop_frames(const Song* song, int32_t rate) {
    Tempo t{song->default_speed, song->default_bpm};
    frames_of_orders(song, 0, song->song_length, &t, rate);
    return frames_of_orders(song, song->restart_position, song->song_length, &t, rate);
}

bool reduced(const XmrPlayerOptions* options) {
    return options && options->effects == XMR_EFFECTS_REDUCED;
}

}  // namespace

int64_t xmr_song_pass_frames(const Song* song) { return xmr_song_pass_frames_with(song, nullptr); }
int64_t xmr_song_loop_frames(const Song* song) { return xmr_song_loop_frames_with(song, nullptr); }

// The scan's only failure is memory for its sequencer: the length is then
// unknown, which reads as 0.
int64_t xmr_song_pass_frames_with(const Song* song, const XmrPlayerOptions* options) {
    if (!song) return 0;
    if (reduced(options)) return reduced_pass_frames(song, options_rate(options));
    const int64_t frames = complete_pass_frames(song, false, options_rate(options));
    return frames < 0 ? 0 : frames;
}

int64_t xmr_song_loop_frames_with(const Song* song, const XmrPlayerOptions* options) {
    if (!song) return 0;
    if (reduced(options)) return reduced_loop_frames(song, options_rate(options));
    const int64_t frames = complete_pass_frames(song, true, options_rate(options));
    return frames < 0 ? 0 : frames;
}
