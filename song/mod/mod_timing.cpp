// Whether a ProTracker module's Fxx of 32 and more mean ticks (the
// vertical blank's timing of the trackers before ProTracker) rather than
// BPM: the MOD loader asks once the patterns are read. Both timings are
// walked through the song; one that makes it implausibly long loses.
#include "song/effects.h"
#include "song/mod/mod_format.h"

namespace {

// Seconds of one pass, roughly: the orders in turn, jumps and breaks
// followed (each row once), pattern loops and delays not, at the speed and
// tempo the song sets.
double pass_seconds(const Song* song, bool vblank) {
    static constexpr int32_t ORDERS = MOD_ORDER_ENTRIES;
    bool visited[ORDERS][MOD_ROWS] = {};
    int32_t order = 0, row = 0, speed = 6, bpm = 125;
    double seconds = 0;
    while (order < song->song_length && !visited[order][row]) {
        visited[order][row] = true;
        const Pattern& pattern = song->patterns[song->order_table[order]];
        int32_t next_order = -1, break_row = -1;
        for (int32_t c = 0; c < song->num_channels; ++c) {
            const uint8_t* cell = pattern.cells + (int64_t(row) * song->num_channels + c) * CELL_BYTES;
            const uint8_t param = cell[CELL_PARAM];
            switch (cell[CELL_EFFECT]) {
            case FX_SPEED_TEMPO:
                if (param == 0) break;
                if (vblank || param < 32) speed = param;
                else bpm = param;
                break;
            case FX_POSITION_JUMP:
                next_order = param;
                break_row = 0;
                break;
            case FX_PATTERN_BREAK: {
                const int32_t r = (param >> 4) * 10 + (param & 15);
                break_row = r < MOD_ROWS ? r : 0;
                if (next_order < 0) next_order = order + 1;
                break;
            }
            default: break;
            }
        }
        seconds += speed * 2.5 / bpm;
        if (next_order >= 0) {
            order = next_order;
            row = break_row;
        } else if (++row >= MOD_ROWS) {
            row = 0;
            ++order;
        }
    }
    return seconds;
}

}  // namespace

bool mod_timed_by_vertical_blank(const Song* song) {
    // As libopenmpt decides: a song of ten minutes or more whose tempo
    // commands, read as speeds, make it shorter.
    const double cia = pass_seconds(song, false);
    return cia >= 600.0 && pass_seconds(song, true) < cia;
}
