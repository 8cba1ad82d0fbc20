// Small modules that several test programs play, each written out so a
// reader can work out by hand what it must sound like and how long it lasts.
#pragma once
#include <cstdint>
#include <vector>

#include "support/xm_writer.h"

namespace xmtest {

// Two channels, a looped and an unlooped sample, a tempo change, a key-off,
// a volume slide and a tone portamento over two orders of 8 rows.
inline XmSong short_tune() {
    XmSong s;
    s.num_channels = 2;
    s.song_length = 2;
    s.orders[0] = 0;
    s.orders[1] = 1;
    s.speed = 3;
    s.bpm = 125;
    Grid a(8, 2), b(8, 2);
    a.at(0, 0) = {49, 1, 0, 0, 0};
    a.at(2, 1) = {61, 2, 0x30, 0, 0};
    a.at(4, 0) = {56, 1, 0, 0x0A, 0x02};
    a.at(6, 1) = {97, 0, 0, 0, 0};
    b.at(0, 0) = {44, 1, 0, 0x0F, 140};
    b.at(3, 1) = {49, 2, 0, 0, 0x37};
    b.at(5, 0) = {51, 1, 0, 3, 8};
    s.patterns = {a.pattern(), b.pattern()};
    std::vector<int8_t> saw(64), click(300);
    for (int i = 0; i < 64; ++i) saw[i] = int8_t(i * 4 - 128);
    for (int i = 0; i < 300; ++i) click[i] = int8_t((i % 7) * 30 - 90);
    s.instruments = {instrument_with(sample8(saw, 1, 0, 64)), instrument_with(sample8(click))};
    return s;
}

// A module whose lengths are worked out by hand. Orders 0 1 0, restart at 1;
// pattern 0 has 4 rows and F03 on row 2, pattern 1 has 2 rows with F96
// (150 BPM: 735-frame ticks) on row 0 and F04 on row 1; one E61, which the reduced set ignores.
//   order 0: 6*882 + 6*882 + 3*882 + 3*882   = 15876
//   order 1: 3*735 + 4*735                   =  5145
//   order 2: 4*735 + 4*735 + 3*735 + 3*735   = 10290
// One pass 31311 frames; each loop (orders 1 and 2 at speed 3, 150 BPM) 15435.
constexpr int64_t TIMED_PASS_FRAMES = 31311;
constexpr int64_t TIMED_LOOP_FRAMES = 15435;
// The complete set plays E61 as a pattern loop back to row 0 (the loop row
// nobody set), once per visit of pattern 0, and then, as FastTracker 2 does,
// starts the next pattern at that loop row (0 here):
//   order 0: 6*882 + 6*882 + 3*882 + 3*882, again 4*3*882   = 26460
//   order 1: 3*735 + 4*735                                   =  5145
//   order 2: 4*735 + 4*735 + 3*735 + 3*735, again 4*3*735   = 19110
// One pass 50715 frames (it ends on coming back to order 1, row 0); each
// loop plays orders 1 and 2 again: 24255.
constexpr int64_t TIMED_COMPLETE_PASS_FRAMES = 50715;
constexpr int64_t TIMED_COMPLETE_LOOP_FRAMES = 24255;
inline XmSong timed_song() {
    XmSong def;
    def.title = "Timed";
    def.tracker = "Hand";
    def.num_channels = 2;
    def.song_length = 3;
    def.orders[1] = 1;
    def.restart_position = 1;
    Grid a(4, 2), b(2, 2);
    a.at(2, 0) = {0, 0, 0, 0x0F, 3};
    a.at(3, 1) = {0, 0, 0, 0x0E, 0x61};
    b.at(0, 1) = {0, 0, 0, 0x0F, 150};
    b.at(1, 1) = {0, 0, 0, 0x0F, 4};
    def.patterns = {a.pattern(), b.pattern()};
    return def;
}

}  // namespace xmtest
