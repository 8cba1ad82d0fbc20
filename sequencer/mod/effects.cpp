// ProTracker 2.3's ticks after the row tick: slides in its periods (held to
// its range), arpeggio by its note table, vibrato and tremolo at its
// depths, volume slides without memory, retriggers, cuts and delays.
#include "sequencer/mod/mod_rules.h"
#include "song/effects.h"

namespace {

void vibrato(TrackerChannel* ch) {
    mod_vibrato_period(ch);
    ch->vibrato.pos = uint8_t(ch->vibrato.pos + ch->vibrato.speed);
}

// Tremolo moves the volume heard by up to depth x 255 / 64.
void tremolo(TrackerChannel* ch) {
    const int32_t d = (tracker_wave(ch->wave_control >> 4, ch->tremolo.pos, ch->vibrato.pos) * ch->tremolo.depth) >> 6;
    ch->out_volume = clamp_volume(ch->tremolo.pos < 128 ? ch->real_volume + d : ch->real_volume - d);
    ch->tremolo.pos = uint8_t(ch->tremolo.pos + ch->tremolo.speed);
}

// Axy, and the slide of 5xy and 6xy: no memory; the high nibble slides up
// and wins.
void volume_slide(TrackerChannel* ch) {
    const int32_t up = ch->param >> 4, down = ch->param & 15;
    ch->real_volume = up != 0 ? volume_up_to_64(ch->real_volume + up) : volume_down_to_0(ch->real_volume - down);
    ch->out_volume = ch->real_volume;
}

// 3xy toward the target at the speed 3xy last set; arrived, it stops.
void tone_porta(const Song* song, TrackerChannel* ch) {
    if (ch->porta_direction == PORTA_NONE) return;
    if (ch->porta_direction == PORTA_DOWN_THE_PERIODS) {
        ch->real_period -= ch->porta_speed;
        if (ch->real_period <= ch->porta_target) {
            ch->real_period = ch->porta_target;
            ch->porta_direction = PORTA_NONE;
        }
    } else {
        ch->real_period += ch->porta_speed;
        if (ch->real_period >= ch->porta_target) {
            ch->real_period = ch->porta_target;
            ch->porta_direction = PORTA_NONE;
        }
    }
    const bool limits = (song->mod_quirks & MOD_QUIRK_AMIGA_LIMITS) != 0;
    ch->out_period = ch->glissando ? mod_snapped_period(ch->real_period, mod_channel(ch)->finetune, 0, limits)
                                   : ch->real_period;
}

// ProTracker's arpeggio counts the ticks of the row from 0: the note, then
// x, then y semitones above it, looked up in its table from the period.
void arpeggio(TrackerSequencer* seq, TrackerChannel* ch) {
    const int32_t phase = seq->tick % 3;
    if (phase == 0) {
        ch->out_period = ch->real_period;
        return;
    }
    const int32_t semitones = phase == 1 ? ch->param >> 4 : ch->param & 15;
    const bool limits = (seq->song->mod_quirks & MOD_QUIRK_AMIGA_LIMITS) != 0;
    ch->out_period = mod_snapped_period(ch->real_period, mod_channel(ch)->finetune, semitones, limits);
}

void extended_tick(TrackerSequencer* seq, TrackerChannel* ch) {
    const int32_t y = ch->param & 15;
    switch (ch->param >> 4) {
    case EX_RETRIGGER:
        if (y != 0 && seq->tick % y == 0) mod_retrigger(ch);
        break;
    case EX_NOTE_CUT:
        if (seq->tick == y) {
            ch->real_volume = ch->out_volume = 0;
        }
        break;
    case EX_NOTE_DELAY:
        // A delay past the row's last tick never plays.
        if (seq->tick == y) mod_play_cell(seq, ch, ch->cell_note, 0);
        break;
    default: break;
    }
}

}  // namespace

// Vibrato bends the period heard by up to depth x 255 / 128 periods.
void mod_vibrato_period(TrackerChannel* ch) {
    const int32_t d = (tracker_wave(ch->wave_control, ch->vibrato.pos, ch->vibrato.pos) * ch->vibrato.depth) >> 7;
    ch->out_period = ch->vibrato.pos < 128 ? ch->real_period + d : ch->real_period - d;
}

void mod_effects_tick(TrackerSequencer* seq, TrackerChannel* ch) {
    const Song* song = seq->song;
    const uint8_t param = ch->param;
    switch (ch->effect) {
    case FX_ARPEGGIO:
        if (param != 0) arpeggio(seq, ch);
        else ch->out_period = ch->real_period;
        break;
    case FX_PORTA_UP:
        // No memory: 100 slides by nothing.
        ch->real_period -= param;
        if (ch->real_period < mod_lowest_period(song)) ch->real_period = mod_lowest_period(song);
        ch->out_period = ch->real_period;
        break;
    case FX_PORTA_DOWN:
        ch->real_period += param;
        if (ch->real_period > mod_highest_period(song)) ch->real_period = mod_highest_period(song);
        ch->out_period = ch->real_period;
        break;
    case FX_TONE_PORTA: tone_porta(song, ch); break;
    case FX_VIBRATO:
        tracker_set_oscillator(&ch->vibrato, param);
        vibrato(ch);
        break;
    case FX_TONE_PORTA_VOLSLIDE:
        tone_porta(song, ch);
        volume_slide(ch);
        break;
    case FX_VIBRATO_VOLSLIDE:
        vibrato(ch);
        volume_slide(ch);
        break;
    case FX_TREMOLO:
        tracker_set_oscillator(&ch->tremolo, param);
        tremolo(ch);
        ch->out_period = ch->real_period;
        break;
    case FX_VOLUME_SLIDE:
        volume_slide(ch);
        ch->out_period = ch->real_period;
        break;
    case FX_EXTENDED: extended_tick(seq, ch); break;
    default: ch->out_period = ch->real_period; break;
    }
    mod_swap_sample(ch);
}
