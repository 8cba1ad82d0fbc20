// The complete set's song position: the row commands that move or time it
// (B, D, F, E6x, EEx), gathered while a row plays, and the one step that
// applies them when the row ends.
#include "sequencer/complete/complete.h"
#include "sequencer/complete/complete_internal.h"
#include "sequencer/complete/mod_rules.h"
#include "sequencer/complete/s3m.h"
#include "song/effects.h"
#include "song/song.h"

// Where play goes when a row has played all its ticks. A pattern loop or a
// break within the pattern sets the row; a jump, a break or the pattern's
// end leaves the pattern for the next order (or the jump's). The break row
// is deliberately not cleared after a loop: FastTracker 2 starts the next
// pattern at the loop's row when a loop has run in this one, and songs rely
// on it. A row past the end of a pattern is left for the next order.
void complete_advance_position(CompleteSequencer* seq) {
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
        // it (unlike FastTracker 2, above): a break or jump on the loop's row
        // goes to row 0 of the next order, and the next pattern starts at
        // its first row.
        if (song->format != SONG_FORMAT_XM) flow.break_row = 0;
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
        seq->rows = complete_rows_of(song, order);
        // A break row, or a loop's row carried over, past the end of the
        // pattern entered plays its first row, as FastTracker 2 does.
        if (row >= seq->rows) row = 0;
    }
    seq->row = row;
}

bool complete_flow_effect(CompleteSequencer* seq, CompleteChannel* ch) {
    if (s3m_rules(seq->song)) return s3m_flow_effect(seq, ch);
    const uint8_t param = ch->param;
    SongFlow& flow = seq->flow;
    switch (ch->effect) {
    case FX_POSITION_JUMP:
        // B00 and orders past the list start the song over; B to the length
        // itself goes round to the restart position.
        if (param == 0 || param > seq->song->song_length) {
            flow.jump_past_end = true;
        } else {
            seq->pending_order = param;
            flow.jump_past_end = false;
        }
        flow.break_row = 0;
        flow.jump_pending = true;
        return true;
    case FX_PATTERN_BREAK: {
        // The parameter is decimal; rows past 63 break to row 0.
        const int32_t row = (param >> 4) * 10 + (param & 15);
        flow.break_row = row <= 63 ? row : 0;
        flow.jump_pending = true;
        return true;
    }
    case FX_SPEED_TEMPO:
        // F00 would stop FastTracker 2's clock for ever (its tick counter
        // wraps); it is ignored instead.
        // MOD songs timed by the vertical blank take every Fxx as the speed.
        if (param >= 32 && !(mod_song(seq->song) && (seq->song->quirks & MOD_QUIRK_VBLANK)))
            seq->bpm = param;
        else if (param > 0) seq->speed = param;
        return true;
    case FX_EXTENDED: {
        const uint8_t y = param & 15;
        if ((param >> 4) == EX_PATTERN_LOOP) {
            if (y == 0) {
                ch->loop_row = uint8_t(seq->row);
            } else if (ch->loop_count == 0) {
                ch->loop_count = y;
                flow.break_row = ch->loop_row;
                flow.break_pending = true;
            } else if (--ch->loop_count > 0) {
                flow.break_row = ch->loop_row;
                flow.break_pending = true;
            }
            return true;
        }
        if ((param >> 4) == EX_PATTERN_DELAY) {
            if (flow.delay_left == 0) flow.delay = y + 1;
            return true;
        }
        return false;
    }
    default: return false;
    }
}
