// Scream Tracker 3's row tick: a channel's cell, the row tick's commands,
// the commands that move or time the song, and which commands it plays.
#include "sequencer/s3m/s3m_rules.h"
#include "sequencer/s3m/s3m_internal.h"
#include "sequencer/shared/silent_records.h"
#include "song/song.h"

namespace {

// ST3 keeps volumes 0..63.
constexpr int32_t S3M_MAX_VOLUME = 63;

void set_volume(TrackerChannel* ch, int32_t volume) {
    ch->real_volume = ch->out_volume = volume > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : volume;
}

// Starts the sample the channel plays from a frame, or stops it (no sample).
void start_voice(TrackerChannel* ch, const Sample* sample, uint32_t offset) {
    ch->sample = sample;
    ch->start_offset = offset;
    ch->trigger = true;
    ch->pan_moved = true;
}

// An instrument number: a sample's volume and C-4 frequency, and the sample
// later notes start. An AdLib instrument (no sample) leaves the channel
// silent until a sample's number comes; an empty slot changes nothing.
void take_instrument(const Song* song, TrackerChannel* ch, uint8_t number) {
    ch->instrument_number = number;
    s3m_channel(ch)->start_offset = 0;
    const Instrument* ins = number <= song->num_instruments ? &song->instruments[number - 1] : nullptr;
    if (ins && ins->num_samples == 0) {
        s3m_channel(ch)->playing = false;
        return;
    }
    s3m_channel(ch)->playing = true;
    const Sample* s = ins ? instrument_slot_sample(song, ins, 0) : nullptr;
    if (!s || s->c2spd == 0) {
        s3m_channel(ch)->sample = silent_sample();
        return;
    }
    s3m_channel(ch)->sample = s;
    s3m_channel(ch)->c2spd = s->c2spd;
    set_volume(ch, s->volume);
}

}  // namespace

void s3m_play_cell(TrackerSequencer* seq, TrackerChannel* ch) {
    const Song* song = seq->song;
    if (ch->cell_instrument != 0) take_instrument(song, ch, ch->cell_instrument);
    // Until an instrument with a sample is named, ST3 ignores notes and volumes.
    if (!s3m_channel(ch)->playing) return;
    const bool glide = ch->effect == S3M_G || ch->effect == S3M_L;
    // ST3 starts a note without an instrument number where the last O left
    // it; the trackers with their own rules start it at 0.
    if (song->s3m.quirks & S3M_IT_RULES) s3m_channel(ch)->start_offset = 0;
    if (ch->effect == S3M_O) {
        if (ch->param != 0) s3m_channel(ch)->offset_memory = uint32_t(ch->param) << 8;
        s3m_channel(ch)->start_offset = s3m_channel(ch)->offset_memory;
    }
    const uint8_t note = ch->cell_note;
    if (note == NOTE_CUT) {
        // ^^ stops the sample; ST3 leaves G's target at -1.
        ch->out_period = 0;
        ch->out_volume = 0;
        start_voice(ch, silent_sample(), 0);
        ch->porta_target = -1;
    } else if (note != 0) {
        if (!glide) start_voice(ch, s3m_channel(ch)->sample, s3m_channel(ch)->start_offset);
        ch->note = note;
        s3m_channel(ch)->last_note = note;
        const int32_t period = s3m_note_period(note, s3m_channel(ch)->c2spd);
        if (ch->real_period == 0 || !glide) {
            ch->out_period = ch->real_period = period;
            s3m_limit_periods(seq, ch);
            ch->vibrato.pos = 0;
        }
        ch->porta_target = period;
    }
    if (ch->volume_byte != 0) set_volume(ch, ch->volume_byte - 0x10);
}

void s3m_channel_row(TrackerSequencer* seq, TrackerChannel* ch, int32_t channel, const uint8_t* cell) {
    ch->cell_note = cell[CELL_NOTE] <= KEYMAP_NOTES || cell[CELL_NOTE] == NOTE_CUT ? cell[CELL_NOTE] : 0;
    ch->cell_instrument = cell[CELL_INSTRUMENT];
    ch->volume_byte = cell[CELL_VOLUME] >= 0x10 && cell[CELL_VOLUME] <= 0x50 ? cell[CELL_VOLUME] : 0;
    ch->effect = cell[CELL_EFFECT];
    ch->param = cell[CELL_PARAM];
    // Channels the file gives the AdLib chip play no sample; their commands
    // still act.
    const bool adlib = (seq->song->s3m.adlib_channels >> channel) & 1;
    // A note delay holds the whole cell; SD0 never plays it.
    s3m_channel(ch)->delay_count = 0;
    if (ch->effect == S3M_S && (ch->param >> 4) == 0xD) s3m_channel(ch)->delay_count = ch->param & 15;
    else if (!adlib) s3m_play_cell(seq, ch);
    s3m_row_commands(seq, ch, false);
}

bool s3m_is_flow_effect(const TrackerChannel* ch) {
    const uint8_t e = ch->effect;
    return e == S3M_A || e == S3M_B || e == S3M_C || e == S3M_T ||
           (e == S3M_S && ((ch->param >> 4) == 0xB || (ch->param >> 4) == 0xE));
}

bool s3m_flow_effect(TrackerSequencer* seq, TrackerChannel* ch) {
    const uint8_t param = ch->param;
    SongFlow& flow = seq->flow;
    switch (ch->effect) {
    case S3M_A:
        if (param > 0) seq->speed = param;
        return true;
    case S3M_B:
        // The file's order, which the song's list may hold at another
        // place (it leaves out the 254 markers); past the list, the start.
        // ST3 makes nothing of BFF.
        if (param != 0xFF) {
            const int32_t order = seq->song->s3m.jump_order[param];
            flow.jump_past_end = order >= seq->song->song_length;
            seq->pending_order = flow.jump_past_end ? -1 : order;
            flow.jump_pending = true;
        }
        return true;
    case S3M_C:
        // Decimal; ST3 ignores a parameter with a digit above 9.
        if ((param >> 4) <= 9 && (param & 15) <= 9) {
            flow.break_row = (param >> 4) * 10 + (param & 15);
            flow.jump_pending = true;
        }
        return true;
    case S3M_T:
        // ST3 with a Sound Blaster ignores tempos up to 32.
        if (param > 32) seq->bpm = param;
        return true;
    case S3M_S: {
        const uint8_t x = param & 15;
        if ((param >> 4) == 0xB) {
            // One loop for the whole song: SB0 marks its row; SBx plays
            // back to it x times, then the loop starts after the row.
            PatternLoop& loop = s3m_song(seq)->loop;
            if (s3m_song(seq)->loop_order != seq->order) {
                s3m_song(seq)->loop_order = seq->order;
                loop.row = 0;
            }
            if (x == 0) {
                loop.row = uint8_t(seq->row);
                return true;
            }
            if (loop.count == 0) loop.count = uint8_t(x + 1);
            if (loop.count > 1) {
                loop.count -= 1;
                flow.break_row = loop.row;
                flow.break_pending = true;
            } else {
                loop.count = 0;
                loop.row = uint8_t(seq->row + 1);
            }
            return true;
        }
        if ((param >> 4) == 0xE) {
            if (flow.delay_left == 0) flow.delay = x + 1;
            return true;
        }
        return false;
    }
    default: return false;
    }
}

bool s3m_plays(const Song*, uint8_t command, uint8_t param) {
    switch (command) {
    case 0: case S3M_A: case S3M_B: case S3M_C: case S3M_D: case S3M_E: case S3M_F: case S3M_G:
    case S3M_H: case S3M_I: case S3M_J: case S3M_K: case S3M_L: case S3M_O: case S3M_Q: case S3M_R:
    case S3M_T: case S3M_U: case S3M_V:
        return true;
    // ST3's S0x (the Amiga filter), SAx (its mixer's stereo switch) and
    // the commands of later trackers (S5x-S7x, S9x, SFx) do nothing here.
    case S3M_S: {
        const uint8_t sub = param >> 4;
        return param == 0 || (sub >= 0x1 && sub <= 0x4) || sub == 0x8 || (sub >= 0xB && sub <= 0xE);
    }
    // X pans (0..0x80); surround (A4) is not played.
    case S3M_X: return param <= 0x80;
    default: return false;
    }
}
