// FastTracker 2's notes: starting one (sample, period, offset), the
// volume and envelopes an instrument number restores, key-off, and the
// period table with FastTracker 2's 16 finetune steps per semitone.
#include "base/rounding.h"
#include "sequencer/shared/pitch.h"
#include "sequencer/shared/silent_records.h"
#include "sequencer/xm/xm_rules.h"
#include "song/effects.h"

namespace {

// 121 notes of 16 finetune steps each.
constexpr int32_t PERIOD_STEPS = 1936;
// Arpeggio and glissando go no higher than B-7's last finetune step:
// FastTracker 2 sends everything from two steps below it there.
constexpr int32_t HIGHEST_RELOCATED_STEP = 1551;
constexpr int32_t FIRST_CLAMPED_STEP = 1549;

// What FastTracker 2 finds in a sample slot the file leaves empty: no
// frames, full volume, the centre. Its placeholder instrument's sample is
// the same at volume 0. Either starts the note's volume and panning there.
constexpr Sample frameless_at_centre(uint8_t volume) {
    Sample s{};
    s.volume = volume;
    s.panning = 128;
    return s;
}
constexpr Sample EMPTY_SLOT = frameless_at_centre(64);
constexpr Sample PLACEHOLDER_SAMPLE = frameless_at_centre(0);

bool linear(const Song* song) { return (song->flags & SONG_LINEAR_FREQUENCIES) != 0; }

// The period at a step of the table: note * 16 + finetune / 8 + 16.
int32_t period_at_step(const Song* song, int32_t step) {
    if (linear(song)) return 7744 - 4 * step;
    // The Amiga periods follow the same curve as the reduced set's table,
    // with the finetune in 16 steps between two notes.
    return int32_t(round_to_int(13.375 * pow2(double(2128 - step) / 192.0)));
}

int32_t finetune_step(int32_t finetune) { return ((finetune >> 3) + 16) & 0xFF; }

}  // namespace

void xm_slide_period_down(TrackerChannel* ch, int32_t amount) {
    const int16_t period = int16_t(uint16_t(ch->real_period + amount));
    ch->real_period = period > 31999 ? 31999 : uint16_t(period);
    ch->out_period = ch->real_period;
}

void xm_slide_period_up(TrackerChannel* ch, int32_t amount) {
    const int16_t period = int16_t(uint16_t(ch->real_period - amount));
    ch->real_period = period < 1 ? 1 : period;
    ch->out_period = ch->real_period;
}

int32_t xm_note_period(const Song* song, int32_t note, int32_t finetune) {
    if (note < 1) return 0;
    const int32_t step = ((note - 1) << 4) + finetune_step(finetune);
    return step < PERIOD_STEPS ? period_at_step(song, step) : 0;
}

// The nearest note at or below the period's pitch is found by halving, as
// FastTracker 2 does, comparing with the point half a semitone below each
// note; then the semitones are added at the channel's finetune.
int32_t xm_snapped_period(const Song* song, const TrackerChannel* ch, int32_t period,
                          int32_t semitones) {
    const int32_t fine = finetune_step(ch->finetune);
    int32_t low = 0, high = 96;
    for (int i = 0; i < 8; ++i) {
        const int32_t mid = (low + high) / 2;
        int32_t step = mid * 16 + fine - 8;
        if (step < 0) step = 0;
        if (step > PERIOD_STEPS - 1) step = PERIOD_STEPS - 1;
        if (period >= period_at_step(song, step)) high = mid;
        else low = mid;
    }
    int32_t step = (low + semitones) * 16 + fine;
    if (step >= FIRST_CLAMPED_STEP) step = HIGHEST_RELOCATED_STEP;
    return period_at_step(song, step);
}

void xm_start_note(TrackerSequencer* seq, TrackerChannel* ch, uint8_t note, uint8_t effect,
                         uint8_t param) {
    const Song* song = seq->song;
    if (note == 97) {
        xm_key_off(ch);
        return;
    }
    // A retrigger or a delay without a note starts the last one again.
    if (note == 0) {
        note = ch->note;
        if (note == 0) return;
    }
    ch->note = note;
    // FastTracker 2 keeps no instrument without samples: such a number, or
    // one past the song's instruments, plays its placeholder instrument.
    const int32_t number = ch->instrument_number;
    const bool kept = number >= 1 && number <= song->num_instruments &&
                      song->instruments[number - 1].num_samples > 0;
    const Instrument* instrument = kept ? &song->instruments[number - 1] : silent_instrument();
    ch->instrument = instrument;
    const Sample* mapped = instrument_sample_for(song, instrument, note);
    const Sample* sample = mapped ? mapped : kept ? &EMPTY_SLOT : &PLACEHOLDER_SAMPLE;
    ch->sample = sample;
    ch->relative_note = sample->relative_note;
    // Notes that the relative note takes out of the table's ten octaves do
    // not start; the byte wraps as FastTracker 2's does.
    const uint8_t played = uint8_t(note + sample->relative_note);
    if (played >= 120) return;
    // FastTracker 2 never holds a sample volume above 64; a damaged file's
    // larger byte would take the final volume past its range.
    ch->sample_volume = sample->volume > 64 ? 64 : sample->volume;
    ch->sample_pan = sample->panning;
    if (effect == FX_EXTENDED && (param >> 4) == EX_FINETUNE) ch->finetune = ((param & 15) << 4) - 128;
    else ch->finetune = sample->finetune;
    if (played != 0) {
        const int32_t period = xm_note_period(song, played, ch->finetune);
        if (period > 0) ch->real_period = ch->out_period = period;
    }
    ch->trigger = true;
    ch->pan_moved = true;
    if (effect == FX_SAMPLE_OFFSET) {
        if (param != 0) xm_channel(ch)->memory.sample_offset = param;
        ch->start_offset = uint32_t(xm_channel(ch)->memory.sample_offset) * 256;
    } else {
        ch->start_offset = 0;
    }
}

void xm_reset_volume(TrackerChannel* ch) {
    ch->real_volume = ch->out_volume = ch->sample_volume;
    tracker_move_pan(ch, ch->sample_pan);
    tracker_quick_ramp(ch);
}

void xm_restart_envelopes(TrackerChannel* ch) {
    if (!(ch->wave_control & 0x04)) ch->vibrato.pos = 0;
    if (!(ch->wave_control & 0x40)) ch->tremolo.pos = 0;
    ch->retrig_count = 0;
    ch->tremor_pos = 0;
    ch->playing.sustained = true;
    const Instrument* ins = ch->instrument;
    // The counter wraps to 0 at the envelope's first tick.
    if (ins->volume_envelope.flags & ENV_ON) ch->playing.volume_envelope = EnvelopeState{0xFFFF, 0, 0, 0};
    if (ins->pan_envelope.flags & ENV_ON) ch->playing.pan_envelope = EnvelopeState{0xFFFF, 0, 0, 0};
    // The loader doubles the file's fadeout; the level runs from 65536.
    ch->playing.fadeout_speed = ins->fadeout;
    ch->playing.fadeout_level = 65536;
    if (ins->vib_depth > 0) {
        ch->playing.autovib_pos = 0;
        if (ins->vib_sweep > 0) {
            ch->playing.autovib_depth = 0;
            ch->playing.autovib_sweep = (ins->vib_depth << 8) / ins->vib_sweep;
        } else {
            ch->playing.autovib_depth = ins->vib_depth << 8;
            ch->playing.autovib_sweep = 0;
        }
    }
}

void xm_key_off(TrackerChannel* ch) {
    ch->playing.sustained = false;
    const Instrument* ins = ch->instrument;
    if (ins->volume_envelope.flags & ENV_ON) {
        // Back to the tick of the point the envelope holds at, so that the
        // next tick leaves the sustain point.
        EnvelopeState& e = ch->playing.volume_envelope;
        const int32_t p = e.point < XM_ENV_POINTS ? e.point : XM_ENV_POINTS - 1;
        const EnvPoint* points = ins->volume_envelope.points;
        if (e.counter >= points[p].x) e.counter = (points[p].x - 1) & 0xFFFF;
    } else {
        // Without an envelope the note is silenced through the channel's
        // volume, which a later volume command can bring back.
        ch->real_volume = ch->out_volume = 0;
        tracker_quick_ramp(ch);
    }
}
