// The channel table, the instrument and sample a channel's latched
// instrument and note select, and the reset a cell's instrument applies.
#include "sequencer/reduced/channel.h"

#include "sequencer/shared/silent_records.h"
#include "song/song.h"

ChannelLookup channel_lookup(const Song* song, const Channel* channel) {
    if (channel->instrument >= song->num_instruments) return {silent_instrument(), silent_sample()};
    const Instrument* instrument = &song->instruments[channel->instrument];
    // A cell note from 98 up latches an index past the 96-entry keymap; such a
    // note plays nothing rather than reading beyond the keymap.
    if (channel->note >= KEYMAP_NOTES) return {instrument, silent_sample()};
    // The keymap's slot as the file writes it: one past the instrument's
    // samples plays nothing.
    const Sample* sample = instrument_slot_sample(song, instrument, instrument->xm_keymap[channel->note]);
    return {instrument, sample ? sample : silent_sample()};
}

void channel_reset_instrument(Channel* channel, const Sample* sample) {
    channel->volume = sample->volume;
    channel->pan = sample->panning;
    // The envelope's value is left alone on purpose: the envelope step
    // reloads it when the first segment starts, and until then it still
    // holds the previous note's level.
    channel->vol_env.tick = 0;
    channel->vol_env.point = 0;
    channel->vol_env.step = 0;
    channel->vol_env.done = 0;
    channel->vol_env.out = 64;
    channel->key_off = 0;
    channel->fadeout_volume = 65536;
    channel->autovib_pos = 0;
    channel->autovib_sweep_count = 0;
    channel->vibrato_pos = 0;
    channel->update_flags |= UPDATE_VOLUME | UPDATE_PAN;
}
