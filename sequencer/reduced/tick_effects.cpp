// The ticks after the first of each row: envelope and fadeout, the
// volume-column and effect commands that act on every tick, portamento and
// vibrato steps (also used on row ticks).
#include "sequencer/reduced/reduced_internal.h"
#include "sequencer/shared/pitch.h"
#include "sequencer/shared/sine_tables.h"
#include "song/song.h"

void tone_porta_step(Channel* channel) {
    const int32_t speed = 4 * channel->porta_speed;
    if (channel->period < channel->porta_target) {
        channel->period += speed;
        if (channel->period > channel->porta_target) channel->period = channel->porta_target;
    } else if (channel->period > channel->porta_target) {
        channel->period -= speed;
        if (channel->period < channel->porta_target) channel->period = channel->porta_target;
    }
    channel->update_flags |= UPDATE_PITCH;
}

void vibrato_step(Channel* channel) {
    const int32_t pos = channel->vibrato_pos;
    const int32_t magnitude = vibrato_magnitude(pos);
    // Rounded down to a multiple of 4 after the shift.
    const int32_t d = ((channel->vibrato_depth * magnitude) >> 5) & ~3;
    // One sign rule for both frequency tables; the update applies
    // period_delta with opposite senses, so the first bend goes down with the
    // linear table and up with the Amiga table.
    channel->period_delta = pos >= 0 ? -d : d;
    channel->update_flags |= UPDATE_PITCH;
}

void vibrato_advance(Channel* channel) {
    int32_t pos = int8_t(channel->vibrato_pos + channel->vibrato_speed);
    if (pos > 31) pos -= 64;
    channel->vibrato_pos = int8_t(pos);
}

namespace {

// Slides by the remembered parameter, never by the cell's: an A00 keeps
// sliding with the last non-zero one. The high nibble wins over the low.
void volume_slide_step(Channel* channel) {
    const int32_t up = channel->volslide_param >> 4;
    const int32_t down = channel->volslide_param & 15;
    if (up != 0) {
        channel->volume = volume_slid_up(channel->volume, up);
    } else if (down != 0) {
        channel->volume = volume_slid_down(channel->volume, down);
    }
    channel->update_flags |= UPDATE_VOLUME;
}

void volume_column_tick(Channel* channel, uint8_t volume_byte) {
    const int32_t y = volume_byte & 15;
    switch (volume_byte >> 4) {
    case 0x6:
        channel->volume = volume_slid_down(channel->volume, y);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0x7:
        channel->volume = volume_slid_up(channel->volume, y);
        channel->update_flags |= UPDATE_VOLUME;
        break;
    case 0xB:
        channel->vibrato_depth = uint8_t(y);
        vibrato_step(channel);
        vibrato_advance(channel);
        break;
    case 0xD:
        channel->pan = pan_slide(channel->pan, -y);
        channel->update_flags |= UPDATE_PAN;
        break;
    case 0xE:
        channel->pan = pan_slide(channel->pan, y);
        channel->update_flags |= UPDATE_PAN;
        break;
    case 0xF:
        tone_porta_step(channel);
        break;
    default:
        break;
    }
}

void arpeggio_tick(const Sequencer* seq, Channel* channel, const Sample* sample, uint8_t param) {
    if (param == 0) return;
    const int32_t phase = seq->tick % 3;
    // Tick 0 modulo 3 plays the base note: period_delta keeps whatever the
    // volume column put there (a Bx vibrato offset survives).
    if (phase != 0) {
        const int32_t n = phase == 1 ? param >> 4 : param & 15;
        if (seq_linear_frequencies(seq->song)) {
            channel->period_delta = 64 * n;
        } else {
            channel->period_delta = amiga_period(channel->real_note + n, sample->finetune) -
                                    amiga_period(channel->real_note, sample->finetune);
        }
    }
    channel->update_flags |= UPDATE_PITCH;
}

void effect_tick(const Sequencer* seq, Channel* channel, const Sample* sample, uint8_t effect,
                 uint8_t param) {
    switch (effect) {
    case 0x0: arpeggio_tick(seq, channel, sample, param); break;
    case 0x4:
        vibrato_step(channel);
        vibrato_advance(channel);
        break;
    case 0x3:
    case 0x5:
        tone_porta_step(channel);
        if (effect == 0x3) break;
        // 5xy: the portamento goes on together with a volume slide.
        [[fallthrough]];
    case 0xA: volume_slide_step(channel); break;
    default: break;
    }
}

}  // namespace

void seq_tick_effects(Sequencer* seq) {
    const Song* song = seq->song;
    for (int32_t c = 0; c < song->num_channels; ++c) {
        Channel* channel = &seq->channels[c];
        const uint8_t* cell = seq_current_cell(seq, c);
        const ChannelLookup found = channel_lookup(song, channel);
        channel->period_delta = 0;
        channel->update_flags = 0;
        volume_envelope_step(channel, found.instrument);
        // Unlike the row tick, a released note without an envelope is not
        // silenced here; the row tick of the key-off already did that.
        if (channel->key_off) fadeout_step(channel, found.instrument);
        volume_column_tick(channel, cell[CELL_VOLUME]);
        effect_tick(seq, channel, found.sample, cell[CELL_EFFECT], cell[CELL_PARAM]);
        auto_vibrato_step(channel, found.instrument);
        channel_update_voice(seq, channel, found.sample);
    }
}
