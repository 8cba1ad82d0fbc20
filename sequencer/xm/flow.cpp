// FastTracker 2's commands that move or time the song: B, D, F, E6x and
// EEx, on the row tick (and alone in the length walk).
#include "sequencer/xm/xm_rules.h"
#include "song/effects.h"

bool xm_flow_effect(TrackerSequencer* seq, TrackerChannel* ch) {
    const uint8_t param = ch->param;
    switch (ch->effect) {
    case FX_POSITION_JUMP:
        // B00 and orders past the list start the song over; B to the length
        // itself goes round to the restart position.
        tracker_jump_to_order(seq, param);
        return true;
    case FX_PATTERN_BREAK: {
        // The parameter is decimal; rows past 63 break to row 0.
        const int32_t row = (param >> 4) * 10 + (param & 15);
        tracker_break_to_row(seq, row <= 63 ? row : 0);
        return true;
    }
    case FX_SPEED_TEMPO:
        // F00 would stop FastTracker 2's clock for ever (its tick counter
        // wraps); it is ignored instead.
        if (param >= 32) seq->bpm = param;
        else if (param > 0) seq->speed = param;
        return true;
    case FX_EXTENDED:
        if ((param >> 4) == EX_PATTERN_LOOP) {
            tracker_pattern_loop(seq, &ch->loop, param & 15);
            return true;
        }
        if ((param >> 4) == EX_PATTERN_DELAY) {
            tracker_delay_rows(seq, param & 15);
            return true;
        }
        return false;
    default: return false;
    }
}
