// ProTracker 2.3's row tick: a sample number loads its volume and finetune,
// a note starts at ProTracker's period (or is glided to with 3xy/5xy), and
// the effects of the row tick act.
#include "mixer/voice.h"
#include "sequencer/mod/mod_rules.h"
#include "sequencer/shared/silent_records.h"
#include "song/effects.h"

namespace {

const Sample* sample_of(const Song* song, int32_t number) {
    if (number < 1 || number > song->num_instruments) return nullptr;
    return instrument_slot_sample(song, &song->instruments[number - 1], 0);
}

bool looped(const Sample* s) { return s->loop_mode == LOOP_FORWARD && s->loop_length != 0; }

// A sample number. ProTracker loads the sample's volume and finetune at
// once; the sound playing changes only with a note. Without one, the Amiga's
// hardware takes the new sample's loop when the playing one ends its own
// (MOD_QUIRK_SAMPLE_SWAP, which libopenmpt also plays for such songs); other
// players keep the old sample. libopenmpt leaves the volume alone for a
// sample without data, and so does this.
void take_sample_number(const Song* song, TrackerChannel* ch, uint8_t number, bool with_note) {
    ch->instrument_number = number;
    const Sample* s = sample_of(song, number);
    if (s && s->length > 0) {
        ch->sample_volume = s->volume > 64 ? 64 : s->volume;
        ch->real_volume = ch->out_volume = ch->sample_volume;
    }
    mod_channel(ch)->finetune = int8_t(s ? s->finetune >> 4 : 0);
    if (with_note || s == ch->sample) return;
    // A voice that plays nothing stays silent: the sample waits for a note.
    if (ch->playing.voice->sample == nullptr) {
        if (s) ch->sample = s;
    } else if (song->mod_quirks & MOD_QUIRK_SAMPLE_SWAP) {
        mod_channel(ch)->swap_pending = true;
        mod_channel(ch)->swap = s;
    }
}

// Where the note starts with 9xy: ProTracker's offset is in 256-byte steps,
// remembered from the last 9xy that had one; past the end a looped sample
// plays its loop, any other is silent.
uint32_t start_offset(TrackerChannel* ch) {
    if (ch->effect != FX_SAMPLE_OFFSET) return 0;
    if (ch->param != 0) mod_channel(ch)->sample_offset = ch->param;
    const uint32_t offset = uint32_t(mod_channel(ch)->sample_offset) * 256;
    const Sample* s = ch->sample;
    const uint32_t end = looped(s) ? s->loop_start + s->loop_length : s->length;
    if (offset < end) return offset;
    return looped(s) ? s->loop_start : end;
}

void start_note(TrackerSequencer* seq, TrackerChannel* ch, uint8_t note) {
    // With a note, E5x sets the finetune before ProTracker looks up the
    // period.
    if (ch->effect == FX_EXTENDED && (ch->param >> 4) == EX_FINETUNE)
        mod_channel(ch)->finetune = int8_t(int8_t((ch->param & 15) << 4) >> 4);
    ch->note = note;
    const Sample* s = sample_of(seq->song, ch->instrument_number);
    ch->sample = s ? s : silent_sample();
    ch->real_period = ch->out_period = mod_note_period(note, mod_channel(ch)->finetune);
    ch->start_offset = start_offset(ch);
    ch->trigger = true;
    ch->pan_moved = true;
    // The oscillators start over with the note unless their wave control
    // keeps them running.
    if (!(ch->wave_control & 0x04)) ch->vibrato.pos = 0;
    if (!(ch->wave_control & 0x40)) ch->tremolo.pos = 0;
    mod_channel(ch)->swap_pending = false;
}

// 3xy and 5xy with a note: the note is the glide's target and does not
// start. Reached (or already there), the glide stops.
void set_glide_target(TrackerChannel* ch, uint8_t note) {
    const int32_t target = mod_note_period(note, mod_channel(ch)->finetune);
    ch->porta_target = target;
    if (target == ch->real_period) ch->porta_direction = PORTA_NONE;
    else if (target > ch->real_period) ch->porta_direction = PORTA_UP_THE_PERIODS;
    else ch->porta_direction = PORTA_DOWN_THE_PERIODS;
}

void mod_pan(const Song* song, TrackerChannel* ch, int32_t pan) {
    if (!(song->mod_quirks & MOD_QUIRK_IGNORE_PANNING)) tracker_move_pan(ch, pan);
}

void extended_row(TrackerSequencer* seq, TrackerChannel* ch) {
    const Song* song = seq->song;
    const int32_t y = ch->param & 15;
    switch (ch->param >> 4) {
    case EX_FINE_PORTA_UP:
        // No memory: E10 does nothing.
        ch->real_period -= y;
        if (ch->real_period < mod_lowest_period(song)) ch->real_period = mod_lowest_period(song);
        ch->out_period = ch->real_period;
        break;
    case EX_FINE_PORTA_DOWN:
        ch->real_period += y;
        if (ch->real_period > mod_highest_period(song)) ch->real_period = mod_highest_period(song);
        ch->out_period = ch->real_period;
        break;
    case EX_GLISSANDO: ch->glissando = uint8_t(y); break;
    case EX_VIBRATO_WAVE: ch->wave_control = uint8_t((ch->wave_control & 0xF0) | y); break;
    case EX_FINETUNE: mod_channel(ch)->finetune = int8_t(int8_t(y << 4) >> 4); break;
    case EX_TREMOLO_WAVE: ch->wave_control = uint8_t((y << 4) | (ch->wave_control & 0x0F)); break;
    // E8x: libopenmpt pans with it where it pans with 8xx; ProTracker
    // ignores it.
    case 0x8: mod_pan(song, ch, y * 17); break;
    case EX_RETRIGGER:
        // On the row tick only without a note: the note itself has just
        // started.
        if (y != 0 && ch->cell_note == 0) mod_retrigger(ch);
        break;
    case EX_FINE_VOLUME_UP:
        ch->real_volume = volume_up_to_64(ch->real_volume + y);
        ch->out_volume = ch->real_volume;
        break;
    case EX_FINE_VOLUME_DOWN:
        ch->real_volume = volume_down_to_0(ch->real_volume - y);
        ch->out_volume = ch->real_volume;
        break;
    case EX_NOTE_CUT:
        if (y == 0) {
            ch->real_volume = ch->out_volume = 0;
        }
        break;
    // E0x (the Amiga's filter) and EFx (ProTracker's "funk" loop inversion,
    // which rewrites the sample as it plays) are not played. E6x and EEx
    // move the song; EDx waits.
    default: break;
    }
}

void effect_row(TrackerSequencer* seq, TrackerChannel* ch) {
    const Song* song = seq->song;
    const uint8_t param = ch->param;
    if (mod_flow_effect(seq, ch)) return;
    switch (ch->effect) {
    case FX_TONE_PORTA:
        if (param != 0) ch->porta_speed = param;
        break;
    case FX_VIBRATO: tracker_set_oscillator(&ch->vibrato, param); break;
    case FX_TREMOLO: tracker_set_oscillator(&ch->tremolo, param); break;
    case FX_SET_PAN: mod_pan(song, ch, param); break;
    case FX_SAMPLE_OFFSET:
        if (param != 0) mod_channel(ch)->sample_offset = param;
        break;
    case FX_SET_VOLUME:
        ch->real_volume = ch->out_volume = param > 64 ? 64 : param;
        break;
    case FX_EXTENDED: extended_row(seq, ch); break;
    default: break;
    }
}

}  // namespace

int32_t mod_lowest_period(const Song* song) { return (song->mod_quirks & MOD_QUIRK_AMIGA_LIMITS) ? 113 : 14; }
int32_t mod_highest_period(const Song* song) { return (song->mod_quirks & MOD_QUIRK_AMIGA_LIMITS) ? 856 : 3424; }

void mod_retrigger(TrackerChannel* ch) {
    // The Amiga's sample restarts from its start at the period playing.
    if (ch->note == 0) return;
    ch->trigger = true;
    ch->start_offset = 0;
}

void mod_play_cell(TrackerSequencer* seq, TrackerChannel* ch, uint8_t note, uint8_t instrument) {
    const Song* song = seq->song;
    if (instrument != 0) take_sample_number(song, ch, instrument, note != 0);
    if (note == 0) return;
    if (ch->effect == FX_TONE_PORTA || ch->effect == FX_TONE_PORTA_VOLSLIDE) set_glide_target(ch, note);
    else start_note(seq, ch, note);
}

void mod_channel_row(TrackerSequencer* seq, TrackerChannel* ch, int32_t, const uint8_t* cell) {
    uint8_t note = cell[CELL_NOTE];
    if (note > 96) note = 0;  // a MOD cell holds notes 25..96 only
    const uint8_t effect = cell[CELL_EFFECT], param = cell[CELL_PARAM];
    ch->effect = effect;
    ch->param = param;
    ch->cell_note = note;
    ch->cell_instrument = cell[CELL_INSTRUMENT];
    // Tremolo's volume lasts its ticks. The channel's period comes back on
    // the row tick unless the effect is one of 9xx and B-F (ProTracker
    // writes it back for the others), so a vibrato or arpeggio ending with
    // the last row ends here; a vibrato going on holds where it stands, as
    // libopenmpt plays it.
    ch->out_volume = ch->real_volume;
    if (effect <= FX_SET_PAN || effect == FX_VOLUME_SLIDE) ch->out_period = ch->real_period;
    // EDx (x > 0): ProTracker takes the sample number (its volume and
    // finetune) at once, and starts the note's sound on tick x; the sound
    // playing goes on until then, at the new volume (libopenmpt plays it so).
    if (effect == FX_EXTENDED && (param >> 4) == EX_NOTE_DELAY && (param & 15) != 0) {
        if (ch->cell_instrument != 0) take_sample_number(seq->song, ch, ch->cell_instrument, true);
        mod_swap_sample(ch);
        return;
    }
    mod_play_cell(seq, ch, note, ch->cell_instrument);
    effect_row(seq, ch);
    if ((effect == FX_VIBRATO || effect == FX_VIBRATO_VOLSLIDE) && !ch->trigger) mod_vibrato_period(ch);
    mod_swap_sample(ch);
}

void mod_swap_sample(TrackerChannel* ch) {
    if (!mod_channel(ch)->swap_pending) return;
    Voice* v = ch->playing.voice;
    const Sample* old = v->sample;
    const Sample* next = mod_channel(ch)->swap;
    // The sample playing must have reached its loop (the swap comes at the
    // end of a pass through it) or, without a loop, have ended.
    if (old != nullptr && (!looped(old) || uint32_t(v->pos_int) < old->loop_start)) return;
    mod_channel(ch)->swap_pending = false;
    if (next) ch->sample = next;
    if (!next || next->length == 0) {
        v->sample = nullptr;
        return;
    }
    // A looped sample goes on where the old loop stands in its pass (the
    // swap lands at the tick, not at the loop's end); one without a loop
    // plays once from its start, as libopenmpt plays it (ProTracker would
    // repeat its first word, a near silence).
    uint32_t pos = 0;
    if (looped(next)) {
        const uint32_t into = old ? uint32_t(v->pos_int) - old->loop_start : 0;
        pos = next->loop_start + into % next->loop_length;
    }
    v->sample = next;
    if (!looped(next)) v->pos_frac = 0;
    v->pos_int = int32_t(pos);
    v->direction = VOICE_FORWARD;
}
