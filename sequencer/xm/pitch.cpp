// FastTracker 2's pitch: a period turned into the mixer's step as
// FastTracker 2 turns it, a 16.16 step worked out at the output rate. The
// voice update calls it whenever a channel's period changes.
#include "base/rounding.h"
#include "sequencer/shared/pitch.h"
#include "sequencer/xm/xm_rules.h"

namespace {

// 2^(i / 768) in 8.24 fixed point, rounded: FastTracker 2's table of the
// 768 linear periods of an octave.
int64_t octave_fraction(uint32_t i) {
    return round_to_int(16777216.0 * pow2(double(i) / 768.0));
}

}  // namespace

uint64_t xm_step(const Song* song, int32_t period, int32_t rate) {
    if (period <= 0) return 0;
    uint32_t step16;
    if (song->flags & SONG_LINEAR_FREQUENCIES) {
        // Linear periods count 768 to the octave, 9216 periods below the
        // highest octave's top. The distance from there is a 16-bit word,
        // so a period past 9216 wraps to a high octave, and the octave's
        // shift is taken in 5 bits: past 14 octaves down it wraps to a
        // shift of 31, near silence, then climbs again.
        const uint32_t above = uint32_t(9216 - period) & 0xFFFF;
        const uint32_t shift = uint32_t(14 - int32_t(above / 768)) & 31;
        // 8363 Hz at 2^8 in 16.16 per output frame.
        const int64_t scale = round_to_int(16777216.0 / double(rate) * 8363.0);
        step16 = uint32_t((octave_fraction(above % 768) * scale) >> 24) >> shift;
    } else {
        // Amiga periods: 8363 Hz at period 1712, in 16.16 per output frame.
        const uint32_t scale = uint32_t(round_to_int(65536.0 * 1712.0 / double(rate) * 8363.0));
        step16 = scale / uint32_t(period);
    }
    return uint64_t(step16) << 16;
}
