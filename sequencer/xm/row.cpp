// FastTracker 2's row tick: each channel latches its cell, starts or
// glides to its note, takes an instrument's volume and envelopes, and acts
// on the volume column and the effects that work on the row tick alone.
#include "sequencer/xm/xm_rules.h"
#include "song/effects.h"

namespace {

// Tone portamento on a row: a note sets the target and the direction; the
// note does not start. An instrument number still resets the volume and
// the envelopes of the sample playing, not of the instrument named.
void glide_to_note(const Song* song, TrackerChannel* ch, uint8_t note, bool instrument) {
    if (note == XM_NOTE_KEY_OFF) {
        xm_key_off(ch);
    } else if (note != 0) {
        const int32_t target_note = ((note - 1 + ch->relative_note) & 0xFF) + 1;
        const int32_t period = xm_note_period(song, target_note, ch->finetune);
        if (period > 0) {
            ch->porta_target = period;
            if (period == ch->real_period) ch->porta_direction = PORTA_NONE;
            else if (period > ch->real_period) ch->porta_direction = PORTA_UP_THE_PERIODS;
            else ch->porta_direction = PORTA_DOWN_THE_PERIODS;
        }
    }
    if (instrument) {
        xm_reset_volume(ch);
        if (note != XM_NOTE_KEY_OFF) xm_restart_envelopes(ch);
    }
}

void multi_retrig_row(TrackerSequencer* seq, TrackerChannel* ch, uint8_t column_value) {
    const uint8_t speed = ch->param & 15;
    const uint8_t volume = ch->param >> 4;
    if (speed != 0) xm_channel(ch)->memory.retrig_speed = speed;
    if (volume != 0) xm_channel(ch)->memory.retrig_volume = volume;
    // FastTracker 2 retriggers on the row tick only when the volume column,
    // as its handling above leaves it, is 0.
    if (column_value == 0) xm_multi_retrig(seq, ch);
}

void extended_row(TrackerChannel* ch) {
    const uint8_t y = ch->param & 15;
    switch (ch->param >> 4) {
    case EX_FINE_PORTA_UP:
        if (y != 0) xm_channel(ch)->memory.fine_porta_up = y;
        xm_slide_period_up(ch, 4 * xm_channel(ch)->memory.fine_porta_up);
        break;
    case EX_FINE_PORTA_DOWN:
        if (y != 0) xm_channel(ch)->memory.fine_porta_down = y;
        xm_slide_period_down(ch, 4 * xm_channel(ch)->memory.fine_porta_down);
        break;
    case EX_GLISSANDO: ch->glissando = y; break;
    case EX_VIBRATO_WAVE: ch->wave_control = uint8_t((ch->wave_control & 0xF0) | y); break;
    case EX_TREMOLO_WAVE: ch->wave_control = uint8_t((y << 4) | (ch->wave_control & 0x0F)); break;
    case EX_FINE_VOLUME_UP:
        if (y != 0) xm_channel(ch)->memory.fine_volume_up = y;
        ch->real_volume = volume_up_to_64(ch->real_volume + xm_channel(ch)->memory.fine_volume_up);
        ch->out_volume = ch->real_volume;
        break;
    case EX_FINE_VOLUME_DOWN:
        if (y != 0) xm_channel(ch)->memory.fine_volume_down = y;
        ch->real_volume = volume_down_to_0(ch->real_volume - xm_channel(ch)->memory.fine_volume_down);
        ch->out_volume = ch->real_volume;
        break;
    case EX_NOTE_CUT:
        if (y == 0) {
            ch->real_volume = ch->out_volume = 0;
            tracker_quick_ramp(ch);
        }
        break;
    // E5x acts when the note starts; E9x, ECx, EDx on later ticks; E6x and
    // EEx with the song position.
    default: break;
    }
}

void effect_row(TrackerSequencer* seq, TrackerChannel* ch) {
    // The volume column first. What it leaves in column_value decides
    // whether Rxy retriggers on this tick.
    const uint8_t v = ch->volume_byte;
    uint8_t column_value = v;
    if (v >= 0x10 && v <= 0x50) {
        column_value = uint8_t(v - 0x10);
        ch->real_volume = ch->out_volume = column_value;
        tracker_quick_ramp(ch);
    } else if ((v >> 4) == 0x8) {
        column_value = v & 15;
        ch->real_volume = volume_down_to_0(ch->real_volume - column_value);
        ch->out_volume = ch->real_volume;
    } else if ((v >> 4) == 0x9) {
        column_value = v & 15;
        ch->real_volume = volume_up_to_64(ch->real_volume + column_value);
        ch->out_volume = ch->real_volume;
    } else if ((v >> 4) == 0xA) {
        column_value = uint8_t((v & 15) << 2);
        if (column_value != 0) ch->vibrato.speed = column_value;
    } else if ((v >> 4) == 0xC) {
        column_value = uint8_t((v & 15) << 4);
        tracker_move_pan(ch, column_value);
    }

    const uint8_t param = ch->param;
    if (ch->effect == FX_ARPEGGIO && param == 0) return;
    if (xm_flow_effect(seq, ch)) return;
    switch (ch->effect) {
    case FX_SET_VOLUME:
        ch->real_volume = ch->out_volume = volume_up_to_64(param);
        tracker_quick_ramp(ch);
        break;
    case FX_SET_PAN: tracker_move_pan(ch, param); break;
    case FX_MULTI_RETRIG: multi_retrig_row(seq, ch, column_value); break;
    case FX_EXTRA_FINE_PORTA:
        if ((param >> 4) == 1) {
            if (param & 15) xm_channel(ch)->memory.extra_fine_up = param & 15;
            xm_slide_period_up(ch, xm_channel(ch)->memory.extra_fine_up);
        } else if ((param >> 4) == 2) {
            if (param & 15) xm_channel(ch)->memory.extra_fine_down = param & 15;
            xm_slide_period_down(ch, xm_channel(ch)->memory.extra_fine_down);
        }
        break;
    case FX_EXTENDED: extended_row(ch); break;
    case FX_GLOBAL_VOLUME: seq->global_volume = volume_up_to_64(param); break;
    case FX_ENVELOPE_POSITION: xm_set_envelope_position(ch, param); break;
    default: break;
    }
}

}  // namespace

void xm_channel_row(TrackerSequencer* seq, TrackerChannel* ch, int32_t, const uint8_t* cell) {
    const Song* song = seq->song;
    uint8_t note = cell[CELL_NOTE];
    // The records' key-off (the file's 97, or 255) is 97 in XM's rules; the
    // other values above the keymap are no note any tracker writes.
    if (note == NOTE_KEY_OFF) note = XM_NOTE_KEY_OFF;
    else if (note > KEYMAP_NOTES) note = 0;
    uint8_t instrument = cell[CELL_INSTRUMENT];
    const uint8_t effect = cell[CELL_EFFECT];
    const uint8_t param = cell[CELL_PARAM];
    ch->volume_byte = cell[CELL_VOLUME];

    // An arpeggio or a vibrato that ends with the previous row leaves the
    // pitch it bent to; the channel's own period comes back here.
    if (ch->effect == FX_ARPEGGIO) {
        if (ch->param != 0) ch->out_period = ch->real_period;
    } else if ((ch->effect == FX_VIBRATO || ch->effect == FX_VIBRATO_VOLSLIDE) &&
               effect != FX_VIBRATO && effect != FX_VIBRATO_VOLSLIDE) {
        ch->out_period = ch->real_period;
    }
    ch->effect = effect;
    ch->param = param;
    // Instrument numbers above 128 are no instrument.
    if (instrument > XM_MAX_INSTRUMENT_NUMBER) instrument = 0;
    ch->cell_note = note;
    ch->cell_instrument = instrument;
    if (instrument != 0) ch->instrument_number = instrument;

    bool note_may_be_held = true;
    if (effect == FX_EXTENDED) {
        if (param >= 0xD1 && param <= 0xDF) return;  // note delay: all of it later
        // E90 starts the note again right here, also without a note, so
        // none of the cases below may hold it back.
        if (param == 0x90) note_may_be_held = false;
    }
    if (note_may_be_held) {
        if ((ch->volume_byte >> 4) == 0xF) {
            if (ch->volume_byte & 15) ch->porta_speed = (ch->volume_byte & 15) << 6;
            glide_to_note(song, ch, note, instrument != 0);
            effect_row(seq, ch);
            return;
        }
        if (effect == FX_TONE_PORTA || effect == FX_TONE_PORTA_VOLSLIDE) {
            if (effect == FX_TONE_PORTA && param != 0) ch->porta_speed = param << 2;
            glide_to_note(song, ch, note, instrument != 0);
            effect_row(seq, ch);
            return;
        }
        if (effect == FX_KEY_OFF && param == 0) {
            xm_key_off(ch);
            if (instrument != 0) xm_reset_volume(ch);
            effect_row(seq, ch);
            return;
        }
        if (note == 0) {
            if (instrument != 0) {
                xm_reset_volume(ch);
                xm_restart_envelopes(ch);
            }
            effect_row(seq, ch);
            return;
        }
    }
    if (note == XM_NOTE_KEY_OFF) xm_key_off(ch);
    else xm_start_note(seq, ch, note, effect, param);
    if (instrument != 0) {
        xm_reset_volume(ch);
        if (note != XM_NOTE_KEY_OFF) xm_restart_envelopes(ch);
    }
    effect_row(seq, ch);
}
