// The row tick: latching of note and instrument, note periods, instrument
// resets, the volume column and the effects that act on the row tick.
#include "sequencer/reduced/reduced_internal.h"
#include "sequencer/shared/pitch.h"
#include "song/song.h"

void seq_volume_column(Channel* channel, uint8_t volume_byte) {
    const int32_t y = volume_byte & 15;
    if (volume_byte >= 0x10 && volume_byte <= 0x50) {
        channel->volume = volume_byte - 0x10;
        channel->update_flags |= UPDATE_VOLUME;
        return;
    }
    // On the row tick 6x/8x and 7x/9x act alike; they differ only on the
    // other ticks, where 8x and 9x do nothing.
    switch (volume_byte >> 4) {
    case 0x6:
    case 0x8:
        channel->volume = volume_slid_down(channel->volume, y);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0x7:
    case 0x9:
        channel->volume = volume_slid_up(channel->volume, y);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0xA: channel->vibrato_speed = uint8_t(y); break;
    case 0xB: channel->vibrato_depth = uint8_t(y); break;
    case 0xC:
        channel->pan = 16 * y;
        channel->update_flags |= UPDATE_PAN;
        break;
    case 0xD:
    case 0xE:
        channel->pan = pan_slide(channel->pan, (volume_byte >> 4) == 0xD ? -y : y);
        channel->update_flags |= UPDATE_PAN;
        break;
    case 0xF:
        if (y != 0) channel->porta_speed = uint8_t(16 * y);
        channel->porta_target = channel->note_period;
        channel->update_flags &= uint8_t(~UPDATE_TRIGGER);
        break;
    default: break;  // 0x01..0x0F and 0x51..0x5F
    }
}

namespace {

bool has_note(uint8_t note) { return note != 0 && !seq_is_key_off(note); }

int32_t note_period_of(const Song* song, uint8_t real_note, const Sample* sample) {
    if (seq_linear_frequencies(song)) return 7680 - 64 * real_note - sample->finetune / 2;
    return amiga_period(real_note, sample->finetune);
}

void effect_row(Sequencer* seq, Channel* channel, uint8_t effect, uint8_t param) {
    switch (effect) {
    case 0x3:
    case 0x5:
        // 5xy keeps the portamento's speed: its parameter belongs to the
        // volume slide that goes with it.
        if (param != 0) {
            if (effect == 0x3) channel->porta_speed = param;
            else channel->volslide_param = param;
        }
        channel->porta_target = channel->note_period;
        channel->update_flags &= uint8_t(~UPDATE_TRIGGER);
        break;
    case 0x4:
        if (param >> 4) channel->vibrato_speed = uint8_t(param >> 4);
        if (param & 15) channel->vibrato_depth = uint8_t(param & 15);
        // The offset comes from the current position, which only the other
        // ticks advance.
        vibrato_step(channel);
        break;
    case 0xA:
        if (param != 0) channel->volslide_param = param;
        break;
    case 0xF:
        if (param < 32) seq->speed = param;
        else seq_set_bpm(seq, param);
        break;
    default: break;  // arpeggio and key-off act elsewhere; the rest do nothing
    }
}

}  // namespace

void seq_row(Sequencer* seq) {
    const Song* song = seq->song;
    seq->next_order = -1;
    seq->next_row = -1;
    for (int32_t c = 0; c < song->num_channels; ++c) {
        Channel* channel = &seq->channels[c];
        const uint8_t* cell = seq_current_cell(seq, c);
        const uint8_t note = cell[CELL_NOTE];
        const uint8_t instrument_number = seq_instrument_number(cell[CELL_INSTRUMENT]);
        const uint8_t effect = cell[CELL_EFFECT];
        // A portamento row glides to the cell's note with the sound already
        // playing, so it latches neither note nor instrument.
        const bool portamento = effect == 0x3 || effect == 0x5;
        if (instrument_number != 0 && !portamento)
            channel->instrument = uint8_t(instrument_number - 1);
        if (has_note(note) && !portamento) channel->note = uint8_t(note - 1);
        const ChannelLookup found = channel_lookup(song, channel);
        channel->update_flags = 0;
        if (has_note(note)) {
            // Kept modulo 256: note 1 with relative note -12 is 244.
            channel->real_note = uint8_t(note - 1 + found.sample->relative_note);
            channel->note_period = note_period_of(song, channel->real_note, found.sample);
            if (!portamento) channel->period = channel->note_period;
            channel->update_flags = UPDATE_TRIGGER;
        }
        channel->period_delta = 0;
        channel->update_flags |= UPDATE_PITCH | UPDATE_VOLUME;
        // On a portamento row this resets from the previously latched sample,
        // not from the instrument the cell names.
        if (instrument_number != 0) channel_reset_instrument(channel, found.sample);
        if (cell[CELL_VOLUME] != 0) seq_volume_column(channel, cell[CELL_VOLUME]);
        // After the reset, which clears key_off: a note, instrument and 0x14 on
        // one cell start the note and release it on the same tick.
        if (seq_is_key_off(note) || effect == 0x14) channel->key_off = 1;
        // A released note without a volume envelope falls silent at once.
        if (!volume_envelope_step(channel, found.instrument) && channel->key_off) channel->vol_env.out = 0;
        if (channel->key_off) fadeout_step(channel, found.instrument);
        effect_row(seq, channel, effect, cell[CELL_PARAM]);
        auto_vibrato_step(channel, found.instrument);
        channel_update_voice(seq, channel, found.sample);
    }
}
