// FastTracker 2's ticks after the row tick (and the repeats of a delayed
// row): volume-column slides, portamentos, vibrato, tremolo, arpeggio,
// retriggers, cuts, delays, tremor and the slides of volume and panning.
#include "sequencer/xm/xm_rules.h"
#include "song/effects.h"

namespace {

// The wave value times the depth is divided by 32 and kept to its low byte; from position 128 on
// the bend lowers the period, below it raises it. The position is a byte, so it wraps at 256 after
// adding the speed.
void apply_vibrato(TrackerChannel* ch) {
    const int32_t d = uint8_t((tracker_wave(ch->wave_control, ch->vibrato.pos, ch->vibrato.pos) *
                               ch->vibrato.depth) / 32);
    ch->out_period = (ch->vibrato.pos >= 128 ? ch->real_period - d : ch->real_period + d) & 0xFFFF;
    ch->vibrato.pos = uint8_t(ch->vibrato.pos + ch->vibrato.speed);
}

void apply_tremolo(TrackerChannel* ch) {
    // The high nibble of wave_control picks the tremolo's waveform, which extended_row sets with
    // E7x. The depth is divided by 64 and the result clamped to the volume range.
    const int32_t d = uint8_t((tracker_wave(ch->wave_control >> 4, ch->tremolo.pos, ch->vibrato.pos) *
                               ch->tremolo.depth) / 64);
    ch->out_volume = clamp_volume(ch->tremolo.pos >= 128 ? ch->real_volume - d : ch->real_volume + d);
    ch->tremolo.pos = uint8_t(ch->tremolo.pos + ch->tremolo.speed);
}

void tone_porta(const Song* song, TrackerChannel* ch) {
    // The volume column's F and effects 3 and 5 all reach this. Direction PORTA_NONE means a row
    // set a target equal to the period, so nothing slides.
    if (ch->porta_direction == PORTA_NONE) return;
    // In 16-bit words, as the periods are: going down they compare signed,
    // going up unsigned.
    if (ch->porta_direction == PORTA_DOWN_THE_PERIODS) {
        ch->real_period = (ch->real_period - ch->porta_speed) & 0xFFFF;
        // Example: period 200, speed 64, target 150 gives 136, at or past the target, so the
        // period lands on 150 and sliding stops.
        if (int16_t(ch->real_period) <= int16_t(ch->porta_target)) {
            ch->porta_direction = PORTA_UP_THE_PERIODS;
            ch->real_period = ch->porta_target;
        }
    } else {
        ch->real_period = (ch->real_period + ch->porta_speed) & 0xFFFF;
        if (ch->real_period >= ch->porta_target) {
            ch->porta_direction = PORTA_UP_THE_PERIODS;
            ch->real_period = ch->porta_target;
        }
    }
    // With glissando the heard period snaps to a semitone while real_period keeps the exact slide.
    ch->out_period = ch->glissando ? xm_snapped_period(song, ch, ch->real_period, 0) : ch->real_period;
}

// A, 5 and 6 share one memory. The high nibble slides up, and wins.
void volume_slide(TrackerChannel* ch) {
    // A zero parameter reuses the remembered one. Example: 0x25 slides up by 2 and ignores the 5;
    // 0x05 slides down by 5.
    if (ch->param != 0) xm_channel(ch)->memory.volume_slide = ch->param;
    const uint8_t p = xm_channel(ch)->memory.volume_slide;
    ch->real_volume = clamp_volume((p >> 4) == 0 ? ch->real_volume - p : ch->real_volume + (p >> 4));
    ch->out_volume = ch->real_volume;
}

// FastTracker 2 takes the arpeggio's step from its tick counter, which runs
// down from the speed, through a table of 16 entries; rows of more ticks
// read past it, where the first value beyond is 0 and the rest 2.
void arpeggio(TrackerSequencer* seq, TrackerChannel* ch) {
    // Example at speed 6: ticks 1 to 5 give phases 5, 4, 3, 2, 1, so after the modulo 2, 1, 0, 2,
    // 1. Phase 1 adds the high nibble, phase 2 the low one.
    int32_t phase = seq->speed - seq->tick;
    if (phase < 16) phase %= 3;
    else if (phase == 16) phase = 0;
    else phase = 2;
    if (phase == 0) {
        ch->out_period = ch->real_period;
    } else {
        const int32_t semitones = phase == 1 ? ch->param >> 4 : ch->param & 15;
        ch->out_period = xm_snapped_period(seq->song, ch, ch->real_period, semitones);
    }
}

void tremor(TrackerChannel* ch) {
    if (ch->param != 0) xm_channel(ch)->memory.tremor = ch->param;
    const uint8_t p = xm_channel(ch)->memory.tremor;
    // Bit 7 of tremor_pos says whether the note is heard; the low seven bits count down the ticks
    // left in that state.
    uint8_t on = ch->tremor_pos & 0x80;
    uint8_t left = uint8_t((ch->tremor_pos & 0x7F) - 1);
    // The count has run out when subtracting 1 from 0 wraps into bit 7. Example: p = 0x31 from a
    // restart (pos 0) is heard for 4 ticks, then silent for 2, then heard again.
    if (left & 0x80) {
        if (on) {
            on = 0;
            left = p & 15;
        } else {
            on = 0x80;
            left = p >> 4;
        }
    }
    ch->tremor_pos = uint8_t(left | on);
    ch->out_volume = on ? ch->real_volume : 0;
    tracker_quick_ramp(ch);
}

void extended_tick(TrackerSequencer* seq, TrackerChannel* ch) {
    const int32_t y = ch->param & 15;
    switch (ch->param >> 4) {
    case EX_RETRIGGER:
        // y counts ticks, so E93 retriggers when the tick counter is a multiple of 3. E90 never
        // retriggers here; that case acts on the row tick.
        if (y != 0 && seq->tick % y == 0) {
            xm_start_note(seq, ch, 0, 0, 0);
            xm_restart_envelopes(ch);
        }
        break;
    case EX_NOTE_CUT:
        if (seq->tick == y) {
            ch->real_volume = ch->out_volume = 0;
            tracker_quick_ramp(ch);
        }
        break;
    case EX_NOTE_DELAY:
        // The row tick returned early for ED1 to EDF, so the whole cell is handled here on tick y.
        if (seq->tick == y) {
            // Without a note in the cell the last note starts again.
            xm_start_note(seq, ch, ch->cell_note, 0, 0);
            if (ch->cell_instrument != 0) xm_reset_volume(ch);
            xm_restart_envelopes(ch);
            // The column's pan is heard only if the note started or an
            // instrument number came (both flag the pan).
            const uint8_t v = ch->volume_byte;
            if (v >= 0x10 && v <= 0x50) ch->real_volume = ch->out_volume = v - 0x10;
            else if ((v >> 4) == 0xC) ch->out_pan = (v & 15) << 4;
        }
        break;
    default: break;
    }
}

void volume_column_tick(const Song* song, TrackerChannel* ch) {
    // Slides from the column run on every tick after the row tick; the vibrato takes its speed
    // from an Ax column set on a row.
    const uint8_t v = ch->volume_byte;
    const int32_t y = v & 15;
    switch (v >> 4) {
    case 0x6: ch->real_volume = clamp_volume(ch->real_volume - y); ch->out_volume = ch->real_volume; break;
    case 0x7: ch->real_volume = clamp_volume(ch->real_volume + y); ch->out_volume = ch->real_volume; break;
    case 0xB:
        if (y != 0) ch->vibrato.depth = uint8_t(y);
        apply_vibrato(ch);
        break;
    case 0xD:
        // D0 sends the panning hard left in FastTracker 2.
        tracker_move_pan(ch, (y == 0 || ch->out_pan < y) ? 0 : ch->out_pan - y);
        break;
    case 0xE: tracker_move_pan(ch, ch->out_pan + y > 255 ? 255 : ch->out_pan + y); break;
    case 0xF: tone_porta(song, ch); break;
    default: break;
    }
}

}  // namespace

void xm_multi_retrig(TrackerSequencer* seq, TrackerChannel* ch) {
    // Calls are counted up to the remembered speed. Example: at speed 3 every third call
    // retriggers; the two calls before it only count.
    const uint8_t count = uint8_t(ch->retrig_count + 1);
    if (count < xm_channel(ch)->memory.retrig_speed) {
        ch->retrig_count = count;
        return;
    }
    ch->retrig_count = 0;
    int32_t v = ch->real_volume;
    switch (xm_channel(ch)->memory.retrig_volume) {
    case 0x1: v -= 1; break;
    case 0x2: v -= 2; break;
    case 0x3: v -= 4; break;
    case 0x4: v -= 8; break;
    case 0x5: v -= 16; break;
    // Code 6 scales by 11/16 (64 becomes 44), and code E by 3/2 (40 becomes 60). Codes 0 and 8
    // leave the volume as it was.
    case 0x6: v = (v >> 1) + (v >> 3) + (v >> 4); break;
    case 0x7: v >>= 1; break;
    case 0x9: v += 1; break;
    case 0xA: v += 2; break;
    case 0xB: v += 4; break;
    case 0xC: v += 8; break;
    case 0xD: v += 16; break;
    case 0xE: v = (v >> 1) + v; break;
    case 0xF: v += v; break;
    default: break;
    }
    ch->real_volume = ch->out_volume = clamp_volume(v);
    const uint8_t column = ch->volume_byte;
    // A volume set in the column overrides the scaled volume.
    if (column >= 0x10 && column <= 0x50) ch->real_volume = ch->out_volume = column - 0x10;
    else if ((column >> 4) == 0xC) ch->out_pan = (column & 15) << 4;  // heard if the note starts
    // Note 0 starts the channel's last note again.
    xm_start_note(seq, ch, 0, 0, 0);
}

void xm_effects_tick(TrackerSequencer* seq, TrackerChannel* ch) {
    const Song* song = seq->song;
    // The volume column acts before the early return below, so it still runs beside an arpeggio
    // 000.
    volume_column_tick(song, ch);
    const uint8_t param = ch->param;
    if (ch->effect == FX_ARPEGGIO && param == 0) return;
    switch (ch->effect) {
    case FX_ARPEGGIO: arpeggio(seq, ch); break;
    case FX_PORTA_UP:
        if (param != 0) xm_channel(ch)->memory.porta_up = param;
        // The remembered parameter moves the period by 4 units per step, on every tick after the
        // row tick.
        xm_slide_period_up(ch, 4 * xm_channel(ch)->memory.porta_up);
        break;
    case FX_PORTA_DOWN:
        if (param != 0) xm_channel(ch)->memory.porta_down = param;
        xm_slide_period_down(ch, 4 * xm_channel(ch)->memory.porta_down);
        break;
    case FX_TONE_PORTA: tone_porta(song, ch); break;
    case FX_VIBRATO:
        tracker_set_oscillator(&ch->vibrato, param);
        apply_vibrato(ch);
        break;
    case FX_TONE_PORTA_VOLSLIDE:
        tone_porta(song, ch);
        volume_slide(ch);
        break;
    // The vibrato runs with the speed and depth an earlier 4xy left, since this effect's parameter
    // is the slide's.
    case FX_VIBRATO_VOLSLIDE:
        apply_vibrato(ch);
        volume_slide(ch);
        break;
    case FX_TREMOLO:
        tracker_set_oscillator(&ch->tremolo, param);
        apply_tremolo(ch);
        break;
    case FX_VOLUME_SLIDE: volume_slide(ch); break;
    case FX_EXTENDED: extended_tick(seq, ch); break;
    case FX_GLOBAL_VOLUME_SLIDE: {
        if (param != 0) xm_channel(ch)->memory.global_volume_slide = param;
        const uint8_t p = xm_channel(ch)->memory.global_volume_slide;
        // The same nibble rule as volume_slide, with a memory of its own.
        seq->global_volume = clamp_volume((p >> 4) == 0 ? seq->global_volume - p
                                                        : seq->global_volume + (p >> 4));
        break;
    }
    case FX_KEY_OFF:
        // Only the low five bits of the tick and the parameter are compared, so Kxx acts once, on
        // the tick equal to xx.
        if ((seq->tick & 31) == (param & 31)) xm_key_off(ch);
        break;
    case FX_PAN_SLIDE: {
        if (param != 0) xm_channel(ch)->memory.pan_slide = param;
        const uint8_t p = xm_channel(ch)->memory.pan_slide;
        if ((p >> 4) == 0) tracker_move_pan(ch, ch->out_pan < p ? 0 : ch->out_pan - p);
        else tracker_move_pan(ch, ch->out_pan + (p >> 4) > 255 ? 255 : ch->out_pan + (p >> 4));
        break;
    }
    case FX_MULTI_RETRIG: xm_multi_retrig(seq, ch); break;
    case FX_TREMOR: tremor(ch); break;
    default: break;
    }
}
