// Scream Tracker 3's pitch: periods of notes from its table and a sample's
// C-4 frequency, glissando's nearest note, and the step the mixer plays a
// period at.
#include "sequencer/s3m/s3m_rules.h"
#include "song/song.h"

namespace {

constexpr uint32_t C4_FREQUENCY = 8363;
// ST3's periods of octave 0, and C of octave 1 after them.
constexpr int32_t NOTE_PERIODS[13] = {1712 * 16, 1616 * 16, 1524 * 16, 1440 * 16, 1356 * 16,
                                      1280 * 16, 1208 * 16, 1140 * 16, 1076 * 16, 1016 * 16,
                                      960 * 16,  907 * 16,  1712 * 8};
// The octave halves the period; ST3 reads octaves past 7 (an arpeggio can
// reach them) from the bytes after its table, kept here.
constexpr uint8_t OCTAVE_SHIFT[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 5, 11, 17, 27, 32, 42, 47};
constexpr int32_t LONGEST_PERIOD = 32767;

int32_t table_period(int32_t octave, int32_t semitone) {
    return NOTE_PERIODS[semitone] >> (OCTAVE_SHIFT[octave & 15] & 31);
}

// The period at C-4 frequency 8363 scaled to the sample's; ST3 gives up (the
// longest period) where its 32-by-16-bit division would overflow.
int32_t scaled(int32_t period, uint32_t c2spd) {
    const uint32_t product = uint32_t(period) * C4_FREQUENCY;
    if (c2spd == 0 || (product >> 16) >= c2spd) return LONGEST_PERIOD;
    const uint32_t p = product / c2spd;
    return p > uint32_t(LONGEST_PERIOD) ? LONGEST_PERIOD : int32_t(p);
}

}  // namespace

int32_t s3m_note_period(int32_t note, uint32_t c2spd) {
    if (note < 1) return 0;
    return scaled(table_period((note - 1) / 12, (note - 1) % 12), c2spd);
}

int32_t s3m_rounded_period(int32_t period, uint32_t c2spd) {
    // Back to C-4 frequency 8363, then the octave whose range holds it and
    // the nearest of its first eleven notes (ST3 never picks B), in 16 bits.
    const uint32_t at_c4 = uint32_t(uint16_t(period)) * c2spd;
    if ((at_c4 >> 16) >= C4_FREQUENCY) return period;
    const int32_t target = int32_t(at_c4 / C4_FREQUENCY);
    int32_t octave = 0;
    for (int32_t edge = (NOTE_PERIODS[12] + NOTE_PERIODS[11]) >> 1; edge >= target && octave < 15; edge >>= 1)
        ++octave;
    int32_t best = 0, best_distance = 32767;
    for (int32_t i = 0; i < 11; ++i) {
        int32_t distance = int16_t((NOTE_PERIODS[i] >> octave) - target);
        if (distance < 0) distance = -distance;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    const uint32_t back = uint32_t(table_period(octave, best)) * C4_FREQUENCY;
    if (c2spd == 0 || (back >> 16) >= c2spd) return period;
    return int16_t(back / c2spd);
}

uint64_t s3m_step(const Song* song, int32_t period, int32_t rate) {
    // Without the Amiga limits ST3 plays periods from 64 to 32767; a period
    // that went below 0 plays as the longest, and 0 stops the voice where it
    // stands.
    const bool amiga = (song->s3m.quirks & S3M_AMIGA_LIMITS) != 0;
    const int32_t shortest = amiga ? 453 : 64, longest = amiga ? 3424 : LONGEST_PERIOD;
    if (period < 0 || period > longest) period = longest;
    if (period == 0) return 0;
    if (period < shortest) period = shortest;
    const uint64_t hz = 14317056u / uint32_t(period);
    return (hz << 32) / uint64_t(rate);
}
