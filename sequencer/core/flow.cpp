// The tracker core's song position: the changes that the formats' row
// commands gather while a row plays (jumps, breaks, loops, delays), and the
// one step that applies them when the row ends.
#include "sequencer/core/tracker.h"
#include "sequencer/core/tracker_internal.h"
#include "song/song.h"

// Where play goes when a row has played all its ticks. A pattern loop or a
// break within the pattern sets the row; a jump, a break or the pattern's
// end leaves the pattern for the next order (or the jump's). The break row
// is not cleared after a loop where the format keeps it: FastTracker 2
// starts the next pattern at the loop's row when a loop has run in this
// one, and songs rely on it. A row past the end of a pattern is left for the
// next order.
void tracker_advance_position(TrackerSequencer* seq) {
    const Song* song = seq->song;
    SongFlow& flow = seq->flow;
    seq->row_repeat = false;
    int32_t row = seq->row + 1;
    if (flow.delay > 0) {
        flow.delay_left = flow.delay;
        flow.delay = 0;
    }
    if (flow.delay_left > 0) {
        flow.delay_left -= 1;
        if (flow.delay_left > 0) {
            row -= 1;
            seq->row_repeat = true;
        }
    }
    if (flow.break_pending) {
        flow.break_pending = false;
        row = flow.break_row;
        // ProTracker and Scream Tracker 3 clear the row once a loop has used
        // it: a break or jump on the loop's row goes to row 0 of the next
        // order, and the next pattern starts at its first row.
        if (!seq->rules->loop_row_outlives_loop) flow.break_row = 0;
    }
    if (row >= seq->rows || flow.jump_pending) {
        row = flow.break_row;
        flow.break_row = 0;
        flow.jump_pending = false;
        int32_t order = seq->order + 1;
        if (flow.jump_past_end) {
            order = 0;
            flow.jump_past_end = false;
        } else if (seq->pending_order >= 0) {
            order = seq->pending_order;
        }
        seq->pending_order = -1;
        if (order >= song->song_length) order = song->restart_position;
        seq->order = order;
        seq->rows = tracker_rows_of(song, order);
        // A break row, or a loop's row carried over, past the end of the
        // pattern entered plays its first row, as FastTracker 2 does.
        if (row >= seq->rows) row = 0;
    }
    seq->row = row;
}

void tracker_jump_to_order(TrackerSequencer* seq, int32_t order) {
    SongFlow& flow = seq->flow;
    if (order == 0 || order > seq->song->song_length) {
        flow.jump_past_end = true;
    } else {
        seq->pending_order = order;
        flow.jump_past_end = false;
    }
    flow.break_row = 0;
    flow.jump_pending = true;
}

void tracker_break_to_row(TrackerSequencer* seq, int32_t row) {
    seq->flow.break_row = row;
    seq->flow.jump_pending = true;
}

void tracker_delay_rows(TrackerSequencer* seq, int32_t repeats) {
    // A delay met again while its row repeats does not start over.
    if (seq->flow.delay_left == 0) seq->flow.delay = repeats + 1;
}

void tracker_pattern_loop(TrackerSequencer* seq, PatternLoop* loop, uint8_t count) {
    SongFlow& flow = seq->flow;
    if (count == 0) {
        loop->row = uint8_t(seq->row);
    } else if (loop->count == 0) {
        loop->count = count;
        flow.break_row = loop->row;
        flow.break_pending = true;
    } else if (--loop->count > 0) {
        flow.break_row = loop->row;
        flow.break_pending = true;
    }
}

void tracker_channel_loop_state(const TrackerSequencer* seq, LoopState* state) {
    *state = LoopState{};
    const int32_t n = tracker_channel_count(seq->song);
    for (int32_t c = 0; c < n; ++c) {
        const PatternLoop& loop = seq->channels[c].loop;
        state->bytes[2 * c] = loop.count != 0 ? loop.row : 0;
        state->bytes[2 * c + 1] = loop.count;
    }
}
