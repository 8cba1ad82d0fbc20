// The tick clock: row ticks and the other ticks, the order walk with its
// wrap to the restart position, and the tick length at a tempo.
#include "frontend/helpers.h"
#include "output/output.h"
#include "sequencer/sequencer.h"
#include "song/song.h"

void seq_set_bpm(Song* song, int32_t bpm) {
    // The loader keeps tempo 0 away from here; a tick must still never be
    // shorter than one frame, or block filling would spin on it.
    if (bpm < 1) bpm = 1;
    // Both constants are the single-precision values, which lie slightly
    // above 0.4 and 0.001: that is what makes 100 BPM round up to 1103.
    const double tick_frames = (1000.0 / (bpm * double(0.4f))) * mix_rate * double(0.001f);
    int64_t frames = round_to_int(tick_frames);
    if (frames < 1) frames = 1;
    song->samples_per_tick = int32_t(frames);
}

void seq_tick(Song* song) {
    if (song->tick == 0) {
        if (song->next_order >= 0) song->order = song->next_order;
        if (song->next_row >= 0) song->row = song->next_row;
        seq_row(song);
        // The position only moves at the next row tick, so order and row keep
        // naming the row being heard until then.
        song->next_row = song->row + 1;
        if (song->next_row >= song->patterns[song->order_table[song->order]].rows) {
            song->next_order = song->order + 1;
            if (song->next_order >= song->song_length) song->next_order = song->restart_position;
            song->next_row = 0;
        }
    } else {
        seq_tick_effects(song);
    }
    // Compared with the speed after the row tick, so an F command shortens or
    // lengthens the very row that carries it. Speed 0 behaves as speed 1.
    song->tick += 1;
    if (song->tick >= song->speed) song->tick = 0;
}
