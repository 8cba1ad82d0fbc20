// One tick of an instrument's auto-vibrato: its waveforms, depth, sweep
// and rate, added to the channel's pitch offset for this tick.
#include "sequencer/reduced/reduced_internal.h"
#include "sequencer/shared/sine_tables.h"
#include "song/song.h"

namespace {

// Waveform value -64..64 at position 0..255. The ramps halve with an
// arithmetic shift, i.e. round toward minus infinity, not toward zero.
int32_t auto_vibrato_wave(uint8_t type, int32_t pos) {
    switch (type) {
    case 0: return auto_vibrato_sine(pos);
    case 1: return pos < 128 ? 64 : -64;
    case 2: return (128 - ((pos + 128) & 255)) >> 1;
    case 3: return (128 - ((384 - pos) & 255)) >> 1;
    default: return 0;  // no such waveform: no auto-vibrato
    }
}

}  // namespace

void auto_vibrato_step(Channel* channel, const Instrument* instrument) {
    const int32_t wave = auto_vibrato_wave(instrument->vib_type, channel->autovib_pos);
    int32_t v = wave * instrument->vib_depth;
    // The sweep scales with a division truncating toward zero, the final
    // /64 rounds toward minus infinity: small negative offsets give -1 where
    // positive ones of the same size give 0.
    if (instrument->vib_sweep != 0) v = channel->autovib_sweep_count * v / instrument->vib_sweep;
    channel->period_delta += v >> 6;
    channel->autovib_sweep_count += 1;
    if (channel->autovib_sweep_count > instrument->vib_sweep)
        channel->autovib_sweep_count = instrument->vib_sweep;
    // Position and rate both lie in 0..255, so their sum wraps with a mask.
    channel->autovib_pos = (channel->autovib_pos + instrument->vib_rate) & 255;
    channel->update_flags |= UPDATE_PITCH;
}
