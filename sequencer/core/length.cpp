// The length of a pass as the tracker core plays it, found by running its
// sequencer forward without mixing: jumps, breaks, loops, delays and tempo
// changes count exactly as they play. A pass ends where play comes back to a
// row it has already played in the same loop state, as the peers define a
// song's length. The same walk tells the row timeline of each row it enters.
#include <new>

#include "base/alloc.h"
#include "mixer/voice.h"
#include "sequencer/core/tracker.h"
#include "song/song.h"

namespace {

struct LengthScan {
    TrackerSequencer seq;
    VoiceTable voices;
    VisitedRows visited;
    LoopState entered;  // the loop state the row playing was entered in
};

// Runs until a row is entered again in a loop state it was entered in
// before; returns the frames before it, or -1 when the record of rows finds
// no memory. The sequencer stops having played the first tick of that row,
// whose frames are left in *pending. A loop's rows are entered in a new
// state each time round (its counter differs), so they count afresh, while
// loops that keep re-arming each other end the pass as soon as they repeat.
// on_row, when not null, hears each row of the pass as its first tick has
// played, and may end the walk there.
int64_t run_pass(LengthScan* scan, int64_t* pending, PassRowFn on_row, void* user) {
    TrackerSequencer* seq = &scan->seq;
    int64_t frames = 0;
    int64_t rows = 0;
    for (int64_t ticks = 1;; ++ticks) {
        const bool row_starts = seq->tick == 0;
        // The row's own commands change the state: it is read before them.
        if (row_starts) seq->rules->loop_state(seq, &scan->entered);
        tracker_tick(seq);
        bool ends = ticks > TRACKER_MAX_PASS_TICKS;
        if (row_starts && !seq->row_repeat) {
            const VisitResult visit = visited_rows_enter(&scan->visited, seq->order, seq->row, scan->entered);
            if (visit == VISIT_NO_MEMORY) return -1;
            if (visit == VISIT_SEEN || ++rows > TRACKER_MAX_PASS_ROWS) ends = true;
            if (!ends && on_row && !on_row(user, PassRow{seq->order, seq->row, seq->speed, seq->bpm, frames}))
                ends = true;
        }
        if (ends) {
            *pending = seq->samples_per_tick;
            return frames;
        }
        frames += seq->samples_per_tick;
    }
}

}  // namespace

int64_t tracker_pass_frames(const Song* song, bool loop, int32_t rate, PassRowFn on_row, void* user) {
    if (!song) return 0;
    void* block = mem_try_alloc(sizeof(LengthScan));
    if (!block) return -1;
    auto* scan = new (block) LengthScan{};
    voice_table_reset(&scan->voices);
    voice_table_set_rate(&scan->voices, rate);
    tracker_start(&scan->seq, song, &scan->voices);
    scan->seq.timing_only = true;
    int64_t pending = 0;
    int64_t frames = run_pass(scan, &pending, on_row, user);
    if (loop && frames >= 0) {
        // The next pass starts with the row that ended this one, already
        // played one tick into.
        visited_rows_forget(&scan->visited);
        if (visited_rows_enter(&scan->visited, scan->seq.order, scan->seq.row, scan->entered) == VISIT_NO_MEMORY) {
            frames = -1;
        } else {
            int64_t next_pending = 0;
            const int64_t rest = run_pass(scan, &next_pending, nullptr, nullptr);
            frames = rest < 0 ? -1 : pending + rest;
        }
    }
    visited_rows_free(&scan->visited);
    scan->~LengthScan();
    mem_free(scan);
    return frames;
}
