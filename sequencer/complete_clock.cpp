// The complete set's tick clock and song position: row ticks and the other
// ticks, pattern delays, and the one step that moves the position when a
// row ends, applying the breaks, jumps and loops its cells asked for.
#include "mixer/voice.h"
#include "sequencer/complete.h"
#include "sequencer/complete_internal.h"
#include "song/effects.h"
#include "song/song.h"

namespace {

int32_t rows_of(const Song* song, int32_t order) {
    return song->patterns[song->order_table[order]].rows;
}

// A tick lasts 2.5 / bpm seconds, in whole frames as FastTracker 2 counts
// them: the division truncates (816 frames at 135 BPM and 44100 Hz, not
// 816.67; 888 at 48000 Hz, not 888.89), so the
// song runs a little fast at such tempos, as it does there and in the peers.
// The tempo set on a row already times its first tick.
void set_tick_length(CompleteSequencer* seq) {
    const int32_t frames = 5 * seq->voices->rate / (2 * seq->bpm);
    seq->samples_per_tick = frames > 0 ? frames : 1;
}

}  // namespace

void complete_start(CompleteSequencer* seq, const Song* song, VoiceTable* voices) {
    *seq = CompleteSequencer{};
    seq->song = song;
    seq->voices = voices;
    seq->global_volume = 64;
    // As FastTracker 2 loads a header: speed 0 is the default 6, and no row
    // has more than 31 ticks.
    seq->speed = song->default_speed < 1 ? 6 : song->default_speed > 31 ? 31 : song->default_speed;
    seq->bpm = song->default_bpm >= 1 ? song->default_bpm : 1;
    seq->rows = rows_of(song, 0);
    seq->pending_order = -1;
    int32_t n = song->num_channels;
    if (n > MAX_CHANNELS) n = MAX_CHANNELS;
    for (int32_t c = 0; c < n; ++c) {
        CompleteChannel* ch = &seq->channels[c];
        ch->voice = &voices->voices[c];
        ch->instrument = &empty_instrument;
        ch->sample = &empty_sample;
        ch->out_pan = 128;
        ch->sample_pan = 128;
        ch->final_pan = 128;
    }
}

// Where play goes when a row has played all its ticks. A pattern loop or a
// break within the pattern sets the row; a jump, a break or the pattern's
// end leaves the pattern for the next order (or the jump's). The break row
// is deliberately not cleared after a loop: FastTracker 2 starts the next
// pattern at the loop's row when a loop has run in this one, and songs rely
// on it.
void complete_advance_position(CompleteSequencer* seq) {
    const Song* song = seq->song;
    SongFlow& flow = seq->flow;
    seq->row_repeat = false;
    seq->looped_back = false;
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
        seq->looped_back = true;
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
        seq->rows = rows_of(song, order);
    }
    seq->row = row;
}

bool complete_flow_effect(CompleteSequencer* seq, CompleteChannel* ch) {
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
        if (param >= 32) seq->bpm = param;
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

void complete_tick(CompleteSequencer* seq) {
    const Song* song = seq->song;
    if (seq->tick == 0) {
        if (seq->started) complete_advance_position(seq);
        seq->started = true;
    }
    const int32_t n = song->num_channels < MAX_CHANNELS ? song->num_channels : MAX_CHANNELS;
    if (seq->tick == 0 && !seq->row_repeat) {
        complete_row(seq);
    } else if (!seq->timing_only) {
        for (int32_t c = 0; c < n; ++c) {
            CompleteChannel* ch = &seq->channels[c];
            complete_effects_tick(seq, ch);
            complete_channel_finish(seq, ch);
        }
    }
    seq->tick += 1;
    if (seq->tick >= seq->speed) seq->tick = 0;
    set_tick_length(seq);
}
