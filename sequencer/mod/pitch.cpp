// MOD pitch: ProTracker's period tables (16 finetunes of its three octaves),
// the extra octaves of later trackers, the note lookup of arpeggio and
// glissando, and the Amiga's PAL clock turned into the mixer's step. The
// complete set's MOD row and tick code and its voice update call these.
#include "sequencer/mod/mod_rules.h"
#include "song/mod/mod_format.h"

namespace {

// ProTracker's periods for C-1..B-3 at finetune 0..7, then -8..-1: its own
// table, whose values no single formula gives (some are a step off the
// rounded curve).
constexpr uint16_t PT_PERIODS[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Indexes into the six octaves of MOD_NOTE_PERIODS: ProTracker's three
// start at its second.
constexpr int32_t PT_FIRST = 12;
constexpr int32_t PT_COUNT = 36;
constexpr int32_t TABLE_COUNT = 72;

// The period at an index of the six octaves and a finetune of -8..7.
int32_t period_at(int32_t index, int32_t finetune) {
    const int32_t row = finetune & 15;
    if (index >= PT_FIRST && index < PT_FIRST + PT_COUNT) return PT_PERIODS[row][index - PT_FIRST];
    if (row == 0) return MOD_NOTE_PERIODS[index];
    // Outside ProTracker's octaves, the finetune moves the period by the
    // same ratio as in its lowest octave, rounded.
    const int32_t k = index % 12;
    const int32_t tuned = PT_PERIODS[row][k], plain = PT_PERIODS[0][k];
    return (2 * MOD_NOTE_PERIODS[index] * tuned + plain) / (2 * plain);
}

}  // namespace

int32_t mod_note_period(int32_t note, int32_t finetune) {
    int32_t index = note - MOD_FIRST_TABLE_NOTE;
    if (index < 0) index = 0;
    if (index >= TABLE_COUNT) index = TABLE_COUNT - 1;
    return period_at(index, finetune);
}

int32_t mod_snapped_period(int32_t period, int32_t finetune, int32_t semitones, bool amiga_limits) {
    // ProTracker searches its own 36 notes for the first at or above the
    // period's pitch; the other trackers' octaves widen the search.
    const int32_t first = amiga_limits ? PT_FIRST : 0;
    const int32_t last = amiga_limits ? PT_FIRST + PT_COUNT - 1 : TABLE_COUNT - 1;
    int32_t index = last;
    for (int32_t i = first; i <= last; ++i) {
        if (period >= period_at(i, finetune)) {
            index = i;
            break;
        }
    }
    index += semitones;
    if (index > last) index = last;
    return period_at(index, finetune);
}

uint64_t mod_step(const Song*, int32_t period, int32_t rate) {
    if (period < 1) return 0;
    constexpr uint64_t PAL_CLOCK = 3546895;
    // Steps are held below 256 frames. The mixer serves any step (XM's
    // complete set plays larger ones), but MOD songs keep this bound so that
    // their output stays as it is; only a vibrato far past the highest note
    // reaches it.
    constexpr uint64_t HIGHEST_STEP = uint64_t(255) << 32;
    const uint64_t step = (PAL_CLOCK << 32) / (uint64_t(period) * uint64_t(rate));
    return step < HIGHEST_STEP ? step : HIGHEST_STEP;
}
