// Scream Tracker 3's commands on the row tick (row.cpp) and the others, with
// their parameter memories; and the start of an S3M song.
#include "mixer/voice.h"
#include "sequencer/core/tracker_internal.h"
#include "sequencer/s3m/s3m_rules.h"
#include "sequencer/s3m/s3m_internal.h"
#include "sequencer/shared/silent_records.h"
#include "sequencer/shared/sine_tables.h"
#include "song/song.h"

namespace {

constexpr int32_t S3M_MAX_VOLUME = 63;

// Vibrato and tremolo waveforms, 64 steps a cycle: sine, ramp and a square
// that only goes one way; ST3's random waveform reads the sine.
int32_t wave(uint32_t type, uint32_t step) {
    switch (type & 3) {
    case 1: return step == 0 ? 0 : step < 32 ? -256 + 8 * int32_t(step) : 8 * (int32_t(step) - 32);
    case 2: return step < 32 ? 255 : 0;
    default: return step < 32 ? tracker_sine(int32_t(step)) : -tracker_sine(int32_t(step) - 32);
    }
}

// ST3's retrigger: what Qxy adds to the volume, or its factor in 16ths.
constexpr int8_t RETRIG_ADD[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
constexpr int8_t RETRIG_FACTOR[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
// S2x: the C-4 frequencies of ST3's finetunes.
constexpr uint16_t FINETUNE_C2SPD[16] = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                         8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};

bool st3_memory(const TrackerSequencer* seq) { return !(seq->song->s3m.quirks & S3M_IT_RULES); }

// The parameter a command acts with: its own unless 0, else the remembered
// one: in ST3 the row's last non-zero parameter of any command, elsewhere
// the command's own.
uint8_t recall(const TrackerSequencer* seq, TrackerChannel* ch, S3mMemory memory) {
    if (st3_memory(seq)) return ch->param != 0 ? ch->param : s3m_channel(ch)->last_info;
    if (ch->param != 0) s3m_channel(ch)->memory[memory] = ch->param;
    return s3m_channel(ch)->memory[memory];
}

int32_t clamp_s3m_volume(int32_t v) { return v < 0 ? 0 : v > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : v; }

void set_pan(const TrackerSequencer* seq, TrackerChannel* ch, int32_t pan) {
    // ST3's mono output keeps every channel in the centre.
    if (!seq->song->mono) tracker_move_pan(ch, pan > 255 ? 255 : pan);
}

// Dxy, and the volume half of K and L. ST3's order of tests: DxF and DFx
// are fine slides on the row tick (D0F and DF0 slide by 15 on every tick,
// the row tick too); the rest slide on the other ticks, and on the row tick
// as well under the fast-slides flag; a parameter with both nibbles set
// (neither F) slides down. False where ST3 finds no slide on this tick.
bool volume_slide(TrackerSequencer* seq, TrackerChannel* ch, uint8_t p) {
    const int32_t hi = p >> 4, lo = p & 15;
    const bool row_tick = seq->tick == 0;
    int32_t v = ch->out_volume;
    if (lo == 15) {
        if (hi == 0) v -= lo;
        else if (row_tick) v += hi;
    } else if (hi == 15) {
        if (lo == 0) v += hi;
        else if (row_tick) v -= lo;
    } else if ((seq->song->s3m.quirks & S3M_FAST_SLIDES) || !row_tick) {
        v = lo == 0 ? v + hi : v - lo;
    } else {
        return false;
    }
    ch->out_volume = clamp_s3m_volume(v);
    return true;
}

// E and F move the period that plays and make it the channel's: by 4 x xx
// on the other ticks, by 4 x y (FFy, EFy) or y (FEy, EEy) on the row tick.
void pitch_slide(TrackerSequencer* seq, TrackerChannel* ch, bool down) {
    if (ch->real_period == 0) return;
    const uint8_t p = recall(seq, ch, S3M_MEMORY_PORTAMENTO);
    int32_t amount;
    if (seq->tick > 0) {
        if (p >= 0xE0) return;
        amount = p * 4;
    } else {
        if (p <= 0xE0) return;
        amount = p <= 0xF0 ? (p & 15) : (p & 15) * 4;
    }
    int32_t period = ch->out_period;
    if (down) {
        period += amount;
        if (period > 32767 || period < 0) period = 32767;
    } else {
        period -= amount;
        if (period < 0) period = 0;
    }
    ch->out_period = ch->real_period = period;
    s3m_limit_periods(seq, ch);
}

// G, and the portamento half of L (which takes G's memory as it is).
void tone_slide(TrackerSequencer* seq, TrackerChannel* ch, bool from_l) {
    uint8_t p = s3m_channel(ch)->porta_info;
    if (!from_l) {
        if (ch->real_period == 0) {
            if (ch->porta_target == 0) return;
            ch->real_period = ch->out_period = ch->porta_target;
        }
        if (ch->param != 0) s3m_channel(ch)->porta_info = ch->param;
        p = s3m_channel(ch)->porta_info;
    }
    // Periods are 16-bit words in ST3: a target of -1 (after ^^) compares
    // below every period one way and above it the other.
    int16_t period = int16_t(ch->real_period);
    const int16_t target = int16_t(ch->porta_target);
    if (period == target) return;
    if (period < target) {
        period = int16_t(period + p * 4);
        if (uint16_t(period) > uint16_t(target)) period = target;
    } else {
        period = int16_t(period - p * 4);
        if (period < target) period = target;
    }
    ch->real_period = period;
    ch->out_period = ch->glissando ? s3m_rounded_period(period, s3m_channel(ch)->c2spd) : period;
    s3m_limit_periods(seq, ch);
}

// The position vibrato and tremolo share, as ST3 restarts it: a row with
// another command sets bit 7, which the next vibrato takes as position 0
// unless the waveform's bit 2 keeps it running.
uint32_t oscillator_step(TrackerChannel* ch, uint32_t type) {
    uint32_t count = ch->vibrato.pos;
    if (type & 4) count &= 0x7F;
    else if (count & 0x80) count = 0;
    return count;
}

// H and U (fine, a quarter of the depth), and the vibrato half of K, which
// takes the memory as it is. The old ST2 vibrato of the header's flag is
// twice as deep.
void vibrato(TrackerSequencer* seq, TrackerChannel* ch, bool fine, bool from_k) {
    uint8_t p = s3m_channel(ch)->vibrato_info;
    if (!from_k) {
        p = ch->param != 0 ? ch->param : s3m_channel(ch)->vibrato_info;
        if ((p & 0xF0) == 0) p = uint8_t((s3m_channel(ch)->vibrato_info & 0xF0) | (p & 0x0F));
        // ST3 takes a depth of 0 as it is; the trackers with their own
        // rules remember the depth as they remember the speed.
        if ((p & 0x0F) == 0 && !st3_memory(seq)) p = uint8_t((p & 0xF0) | (s3m_channel(ch)->vibrato_info & 0x0F));
        s3m_channel(ch)->vibrato_info = p;
    }
    if (ch->real_period == 0) return;
    const uint32_t type = (ch->wave_control & 0x0E) >> 1;
    const uint32_t count = oscillator_step(ch, type);
    const int32_t shift = (fine ? 7 : 5) - ((seq->song->s3m.quirks & S3M_ST2_VIBRATO) ? 1 : 0);
    ch->out_period = ch->real_period + (int16_t(wave(type, count >> 1) * (p & 15)) >> shift);
    s3m_limit_periods(seq, ch);
    ch->vibrato.pos = uint8_t((count + ((p >> 4) << 1)) & 126);
}

void tremolo(TrackerSequencer* seq, TrackerChannel* ch) {
    uint8_t p;
    if (st3_memory(seq)) {
        p = ch->param != 0 ? ch->param : s3m_channel(ch)->last_info;
        if ((p & 0xF0) == 0) p = uint8_t((s3m_channel(ch)->last_info & 0xF0) | (p & 0x0F));
        s3m_channel(ch)->last_info = p;
    } else {
        uint8_t& memory = s3m_channel(ch)->memory[S3M_MEMORY_TREMOLO];
        p = ch->param != 0 ? ch->param : memory;
        if ((p & 0xF0) == 0) p = uint8_t((memory & 0xF0) | (p & 0x0F));
        memory = p;
    }
    if (ch->real_volume <= 0) return;
    const uint32_t type = ch->wave_control >> 5;
    const uint32_t count = oscillator_step(ch, type);
    ch->out_volume = clamp_s3m_volume(ch->real_volume + int8_t((wave(type, count >> 1) * (p & 15)) >> 7));
    ch->vibrato.pos = uint8_t((count + ((p & 0xF0) >> 3)) & 126);
}

// Ixy: ST3 starts with the note off for y+1 ticks, then on for x+1, and so
// on, counting every tick of the rows that hold it.
void tremor(TrackerSequencer* seq, TrackerChannel* ch) {
    const uint8_t p = recall(seq, ch, S3M_MEMORY_TREMOR);
    if (ch->tremor_pos > 0) {
        ch->tremor_pos -= 1;
        return;
    }
    s3m_channel(ch)->tremor_on = !s3m_channel(ch)->tremor_on;
    ch->out_volume = s3m_channel(ch)->tremor_on ? ch->real_volume : 0;
    ch->tremor_pos = s3m_channel(ch)->tremor_on ? p >> 4 : p & 15;
}

// Jxy: the last note, then x and y semitones above it, by the row's tick.
void arpeggio(TrackerSequencer* seq, TrackerChannel* ch) {
    const uint8_t p = recall(seq, ch, S3M_MEMORY_ARPEGGIO);
    if (s3m_channel(ch)->last_note == 0) return;
    const int32_t phase = seq->tick % 3;
    const int32_t add = phase == 1 ? p >> 4 : phase == 2 ? p & 15 : 0;
    // Semitones past B carry into the next octave, past octave 7 too.
    ch->out_period = s3m_note_period(s3m_channel(ch)->last_note + add, s3m_channel(ch)->c2spd);
    s3m_limit_periods(seq, ch);
}

// Qxy: every y ticks (counting on through the rows that hold it) the sample
// starts again from its first frame, its volume changed by x.
void retrigger(TrackerSequencer* seq, TrackerChannel* ch) {
    const uint8_t p = recall(seq, ch, S3M_MEMORY_RETRIGGER);
    if ((p & 15) == 0 || (p & 15) > ch->retrig_count) {
        ch->retrig_count += 1;
        return;
    }
    ch->retrig_count = 1;
    const int32_t x = p >> 4;
    int32_t v = ch->out_volume;
    v = RETRIG_FACTOR[x] == 0 ? v + RETRIG_ADD[x] : (v * RETRIG_FACTOR[x]) >> 4;
    ch->out_volume = clamp_s3m_volume(v);
    ch->start_offset = 0;
    ch->trigger = true;
}

// SCx stops the sample where it is (ST3 stands it still), SDx plays the
// held cell, x ticks into the row.
void s_command_tick(TrackerSequencer* seq, TrackerChannel* ch, uint8_t p) {
    if ((p >> 4) == 0xC && s3m_channel(ch)->cut_count > 0) {
        if (--s3m_channel(ch)->cut_count == 0) {
            ch->sample = silent_sample();
            ch->start_offset = 0;
            ch->trigger = true;
        }
    } else if ((p >> 4) == 0xD && s3m_channel(ch)->delay_count > 0) {
        if (--s3m_channel(ch)->delay_count == 0) s3m_play_cell(seq, ch);
    }
}

void s_command_row(TrackerSequencer* seq, TrackerChannel* ch, uint8_t p) {
    const uint8_t x = p & 15;
    switch (p >> 4) {
    case 0x1: ch->glissando = x; break;
    // ST3 changes the frequency later notes and slides work from, not the
    // note playing.
    case 0x2: s3m_channel(ch)->c2spd = FINETUNE_C2SPD[x]; break;
    case 0x3: ch->wave_control = uint8_t((ch->wave_control & 0xF0) | ((x << 1) & 0x0F)); break;
    case 0x4: ch->wave_control = uint8_t(((x << 5) & 0xF0) | (ch->wave_control & 0x0F)); break;
    case 0x8: set_pan(seq, ch, (x * 256 + 8) / 15); break;
    case 0xC: s3m_channel(ch)->cut_count = x; break;
    default: break;
    }
}

// The S parameter: ST3 lets S00 repeat the last parameter.
uint8_t s_param(const TrackerSequencer* seq, const TrackerChannel* ch) {
    return ch->param == 0 && st3_memory(seq) ? s3m_channel(ch)->last_info : ch->param;
}

}  // namespace

void s3m_limit_periods(const TrackerSequencer* seq, TrackerChannel* ch) {
    if (!(seq->song->s3m.quirks & S3M_AMIGA_LIMITS)) return;
    constexpr int32_t shortest = 453, longest = 3424;
    if (ch->real_period > longest || ch->real_period < 0) ch->real_period = longest;
    if (ch->real_period < shortest) ch->real_period = shortest;
    if (ch->out_period > longest || ch->out_period < 0) ch->out_period = longest;
    else if (ch->out_period != 0 && ch->out_period < shortest) ch->out_period = shortest;
}

void s3m_row_commands(TrackerSequencer* seq, TrackerChannel* ch, bool repeat) {
    if (ch->param != 0) s3m_channel(ch)->last_info = ch->param;
    const uint8_t effect = ch->effect;
    // A row without a command, or with D, ends a vibrato's bend and a
    // retrigger's count; another command ends a tremor and makes the next
    // vibrato or tremolo start again, unless it continues one.
    if (effect == 0 || effect == S3M_D) {
        ch->retrig_count = 0;
        ch->out_period = ch->real_period;
    }
    if (effect != 0 && effect != S3M_D) {
        if (effect != S3M_I) {
            ch->tremor_pos = 0;
            s3m_channel(ch)->tremor_on = true;
        }
        if (effect != S3M_H && effect != S3M_U && effect != S3M_K && effect != S3M_R) ch->vibrato.pos |= 0x80;
    }
    // The commands that move or time the song act once a row: the length
    // scan, which never plays a pattern delay's repeats, finds the same.
    if (repeat ? s3m_is_flow_effect(ch) : s3m_flow_effect(seq, ch)) return;
    switch (effect) {
    case S3M_D: volume_slide(seq, ch, recall(seq, ch, S3M_MEMORY_VOLUME_SLIDE)); break;
    case S3M_E: pitch_slide(seq, ch, true); break;
    case S3M_F: pitch_slide(seq, ch, false); break;
    case S3M_I: tremor(seq, ch); break;
    case S3M_J: arpeggio(seq, ch); break;
    case S3M_Q: retrigger(seq, ch); break;
    case S3M_S: s_command_row(seq, ch, s_param(seq, ch)); break;
    case S3M_X:
        // Not Scream Tracker 3's (it ignores X), but the panning other
        // trackers write: 0..0x80 across; A4 (surround) is left alone.
        if (ch->param <= 0x80) set_pan(seq, ch, ch->param * 2);
        break;
    default: break;
    }
}

void s3m_effects_tick(TrackerSequencer* seq, TrackerChannel* ch) {
    // The row tick of a row a pattern delay repeats: its commands again,
    // without its cell.
    if (seq->tick == 0) {
        s3m_row_commands(seq, ch, true);
        return;
    }
    switch (ch->effect) {
    case S3M_D: volume_slide(seq, ch, recall(seq, ch, S3M_MEMORY_VOLUME_SLIDE)); break;
    case S3M_E: pitch_slide(seq, ch, true); break;
    case S3M_F: pitch_slide(seq, ch, false); break;
    case S3M_G: tone_slide(seq, ch, false); break;
    case S3M_H: vibrato(seq, ch, false, false); break;
    case S3M_I: tremor(seq, ch); break;
    case S3M_J: arpeggio(seq, ch); break;
    case S3M_K:
        if (volume_slide(seq, ch, recall(seq, ch, S3M_MEMORY_VOLUME_SLIDE))) vibrato(seq, ch, false, true);
        break;
    case S3M_L:
        if (volume_slide(seq, ch, recall(seq, ch, S3M_MEMORY_VOLUME_SLIDE))) tone_slide(seq, ch, true);
        break;
    case S3M_Q: retrigger(seq, ch); break;
    case S3M_R: tremolo(seq, ch); break;
    case S3M_S: s_command_tick(seq, ch, s_param(seq, ch)); break;
    case S3M_U: vibrato(seq, ch, true, false); break;
    // ST3 sets the global volume on the ticks after the row tick only.
    case S3M_V:
        if (ch->param <= 64) seq->global_volume = ch->param;
        break;
    default: break;
    }
}

namespace {

// ST3 scales its mix by the header's master volume in 128ths (48 where the
// file says 0, as openmpt reads it), and in stereo by 11/8 less 2 of it.
// The voices' gain takes the factor in with FastTracker 2's loudness units.
double master_gain(const Song* song) {
    int32_t master = song->s3m.master_volume != 0 ? song->s3m.master_volume : 48;
    if (!song->mono) {
        master = master * 11 / 8 - 2;
        if (master > 127) master = 127;
    }
    return double(master) / 128.0;
}

}  // namespace

void s3m_start(TrackerSequencer* seq) {
    const Song* song = seq->song;
    tracker_set_gain(seq, master_gain(song));
    tracker_start_pans(seq, song->channels);
    seq->global_volume = song->default_global_volume > 64 ? 64 : song->default_global_volume;
    // Rows of up to 255 ticks, where FastTracker 2 stops at 31.
    if (song->default_speed >= 1) seq->speed = song->default_speed;
    s3m_song(seq)->loop_order = -1;
    const int32_t n = tracker_channel_count(song);
    for (int32_t c = 0; c < n; ++c) {
        TrackerChannel* ch = &seq->channels[c];
        s3m_channel(ch)->sample = silent_sample();
        s3m_channel(ch)->c2spd = 8363;
    }
}
