// Periods of the Amiga frequency table, derived from pow2 so that they are
// the same on every platform. Row processing uses them for note periods and
// the tick effects for Amiga arpeggio offsets.
#include "base/rounding.h"
#include "sequencer/shared/pitch.h"

namespace {

// The single-precision 1/12 on purpose: with the exact 1/12, note 2 with
// finetune 0 would come out as 24403 instead of 24404.
constexpr double ONE_TWELFTH_F = double(1.0f / 12.0f);

int32_t period_at(int32_t k) {
    return int32_t(round_to_int(13.375 * pow2(k * ONE_TWELFTH_F)));
}

}  // namespace

int32_t amiga_period(int32_t note, int32_t finetune) {
    const int32_t p0 = period_at(132 - note);
    // Note 0 has no lower neighbour to tune toward, so it always measures
    // against the next higher note; the sign of the movement is the same.
    if (finetune < 0 && note != 0) {
        const int32_t p1 = period_at(133 - note);
        return p0 + (-finetune * (p0 - p1)) / -128;
    }
    const int32_t p1 = period_at(131 - note);
    return p0 + ((p0 - p1) * finetune) / -128;
}
