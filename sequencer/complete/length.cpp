// The length of a pass as the complete set plays it, found by running its
// sequencer forward without mixing: jumps, breaks, loops, delays and tempo
// changes count exactly as they play. A pass ends where play comes back to a
// row it has already played, as the peers define a song's length.
#include <new>

#include "base/alloc.h"
#include "mixer/voice.h"
#include "sequencer/complete/complete.h"

namespace {

struct LengthScan {
    CompleteSequencer seq;
    VoiceTable voices;
    uint64_t visited[256 * 256 / 64];  // a bit per order and row
};

bool test_and_mark(LengthScan* scan, int32_t order, int32_t row) {
    const uint32_t bit = uint32_t(order & 255) * 256 + uint32_t(row & 255);
    const uint64_t mask = uint64_t(1) << (bit & 63);
    const bool seen = (scan->visited[bit >> 6] & mask) != 0;
    scan->visited[bit >> 6] |= mask;
    return seen;
}

// A pattern loop plays its rows again on purpose: they count as new. An
// order's 256 rows are four whole words.
void forget_rows_from(LengthScan* scan, int32_t order, int32_t row) {
    uint64_t* words = scan->visited + uint32_t(order & 255) * 4;
    const uint32_t first = uint32_t(row & 255);
    words[first >> 6] &= ~(~uint64_t(0) << (first & 63));
    for (uint32_t w = (first >> 6) + 1; w < 4; ++w) words[w] = 0;
}

// Runs until a row comes round again; returns the frames before it. The
// sequencer stops having played the first tick of that row, whose frames
// are left in *pending.
int64_t run_pass(LengthScan* scan, int64_t* pending) {
    CompleteSequencer* seq = &scan->seq;
    int64_t frames = 0;
    int64_t rows = 0;
    for (int64_t ticks = 1;; ++ticks) {
        const bool row_starts = seq->tick == 0;
        complete_tick(seq);
        bool ends = ticks > COMPLETE_MAX_PASS_TICKS;
        if (row_starts && !seq->row_repeat) {
            if (seq->looped_back) forget_rows_from(scan, seq->order, seq->row);
            if (test_and_mark(scan, seq->order, seq->row) || ++rows > COMPLETE_MAX_PASS_ROWS) ends = true;
        }
        if (ends) {
            *pending = seq->samples_per_tick;
            return frames;
        }
        frames += seq->samples_per_tick;
    }
}

}  // namespace

int64_t complete_pass_frames(const Song* song, bool loop, int32_t rate) {
    if (!song) return 0;
    void* block = mem_try_alloc(sizeof(LengthScan));
    if (!block) return -1;
    auto* scan = new (block) LengthScan{};
    voice_table_reset(&scan->voices);
    voice_table_set_rate(&scan->voices, rate);
    complete_start(&scan->seq, song, &scan->voices);
    scan->seq.timing_only = true;
    int64_t pending = 0;
    int64_t frames = run_pass(scan, &pending);
    if (loop) {
        // The next pass starts with the row that ended this one, already
        // played one tick into.
        for (uint64_t& word : scan->visited) word = 0;
        test_and_mark(scan, scan->seq.order, scan->seq.row);
        int64_t next_pending = 0;
        frames = pending + run_pass(scan, &next_pending);
    }
    scan->~LengthScan();
    mem_free(scan);
    return frames;
}
