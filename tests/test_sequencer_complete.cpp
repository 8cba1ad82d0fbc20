// The complete effect set, played as FastTracker 2 plays it. Most cases
// check themselves: an effect on one channel and the same sound written
// with plain notes and volumes on another, with a sample and its negation,
// so that the mix is silent exactly when the two agree; or two modules, one
// with the effect and one without, that must render the same bytes. The
// quirks that no plain writing reproduces are pinned by tables of per-tick
// values worked out from FastTracker 2's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mixer/voice.h"
#include "sequencer/core/tracker.h"
#include "sequencer/xm/xm_rules.h"
#include "song/song.h"
#include "support/xm_writer.h"

namespace {

using xmtest::Cell;
using xmtest::Grid;
using xmtest::XmInstrument;
using xmtest::XmSample;
using xmtest::XmSong;

constexpr uint8_t C4 = 49;  // period 4608 with the linear table
constexpr uint8_t KEY_OFF = 97;
constexpr XmrPlayerOptions COMPLETE{XMR_EFFECTS_COMPLETE, 0, {}, {}};

struct SongDeleter {
    void operator()(Song* s) const { xmr_song_free(s); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

SongPtr load(const XmSong& def) {
    const std::vector<uint8_t> image = xmtest::build(def);
    XmrLoadError error = XMR_LOAD_OK;
    SongPtr song(xmr_load_memory(image.data(), image.size(), &error));
    EXPECT_NE(song, nullptr) << xmr_load_error_message(error);
    return song;
}

std::vector<int16_t> render(const XmSong& def, int64_t frames) {
    SongPtr song = load(def);
    if (!song) return {};
    XmrPlayer* player = xmr_player_create_with(song.get(), &COMPLETE);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    xmr_player_render(player, pcm.data(), int32_t(frames));
    xmr_player_free(player);
    return pcm;
}

int32_t loudest(const std::vector<int16_t>& pcm) {
    int32_t m = 0;
    for (int16_t v : pcm) m = std::max(m, std::abs(int32_t(v)));
    return m;
}

// A looped saw and its negation: two voices playing them with the same
// pitch, volume and panning add up to exact silence.
std::vector<int8_t> saw(int n, int sign) {
    std::vector<int8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = int8_t(sign * ((i * 7) % 192 - 96));
    return v;
}
XmInstrument looped(int sign, int frames = 64) {
    return xmtest::instrument_with(xmtest::sample8(saw(frames, sign), 1, 0, uint32_t(frames)));
}

XmSong song_of(const std::vector<Grid>& grids, std::vector<XmInstrument> instruments, int16_t speed = 6) {
    XmSong s;
    s.num_channels = int16_t(grids[0].channels);
    s.song_length = int16_t(grids.size());
    for (size_t i = 0; i < grids.size(); ++i) {
        s.orders[i] = uint8_t(i);
        s.patterns.push_back(grids[i].pattern());
    }
    s.instruments = std::move(instruments);
    s.speed = speed;
    return s;
}

// --- One channel with the effect, the other with the plain equivalent ---

// Instrument 1 is the saw and 2 its negation; 3 a long unlooped saw and 4 its
// negation starting 256 frames in. The plain channel's instrument numbers are
// the effect channel's plus one.
struct PairCase {
    const char* name;
    std::vector<std::pair<Cell, Cell>> rows;
};

XmSong pair_song(const PairCase& c, bool with_plain) {
    Grid g(int(c.rows.size()) + 1, 2);
    for (size_t r = 0; r < c.rows.size(); ++r) {
        g.at(int(r), 0) = c.rows[r].first;
        if (with_plain) g.at(int(r), 1) = c.rows[r].second;
    }
    std::vector<int8_t> long_saw = saw(1024, 1), long_negated(768);
    for (size_t i = 0; i < long_negated.size(); ++i) long_negated[i] = int8_t(-long_saw[i + 256]);
    return song_of({g}, {looped(1), looped(-1), xmtest::instrument_with(xmtest::sample8(long_saw)),
                         xmtest::instrument_with(xmtest::sample8(long_negated))});
}

TEST(CompleteEffects, EachEffectSoundsAsItsPlainWriting) {
    const PairCase cases[] = {
        {"Cxx is the volume column's set volume",
         {{{C4, 1, 0, 0xC, 0x20}, {C4, 2, 0x30, 0, 0}}, {{0, 0, 0, 0xC, 0x05}, {0, 0, 0x15, 0, 0}}}},
        {"8xx is the volume column's panning",
         {{{C4, 1, 0, 0x8, 0x40}, {C4, 2, 0xC4, 0, 0}}, {{0, 0, 0, 0x8, 0xF0}, {0, 0, 0xCF, 0, 0}}}},
        {"A0x slides down as the volume column's 6x, memory included",
         {{{C4, 1, 0, 0, 0}, {C4, 2, 0, 0, 0}},
          {{0, 0, 0, 0xA, 0x03}, {0, 0, 0x63, 0, 0}},
          {{0, 0, 0, 0xA, 0x00}, {0, 0, 0x63, 0, 0}}}},
        {"Ax0 slides up as 7x",
         {{{C4, 1, 0x20, 0, 0}, {C4, 2, 0x20, 0, 0}},
          {{0, 0, 0, 0xA, 0x20}, {0, 0, 0x72, 0, 0}},
          {{0, 0, 0, 0xA, 0x00}, {0, 0, 0x72, 0, 0}}}},
        {"EAx and EBx are the volume column's fine slides",
         {{{C4, 1, 0x30, 0, 0}, {C4, 2, 0x30, 0, 0}},
          {{0, 0, 0, 0xE, 0xA5}, {0, 0, 0x95, 0, 0}},
          {{0, 0, 0, 0xE, 0xB9}, {0, 0, 0x89, 0, 0}},
          {{0, 0, 0, 0xE, 0xB0}, {0, 0, 0x89, 0, 0}}}},
        {"1xx slides up as a tone portamento toward a far note",
         {{{C4, 1, 0, 0, 0}, {C4, 2, 0, 0, 0}},
          {{0, 0, 0, 0x1, 0x04}, {85, 0, 0, 0x3, 0x04}},
          {{0, 0, 0, 0x1, 0x00}, {0, 0, 0, 0x3, 0x00}}}},
        {"2xx slides down as a tone portamento toward a far note",
         {{{C4, 1, 0, 0, 0}, {C4, 2, 0, 0, 0}},
          {{0, 0, 0, 0x2, 0x07}, {13, 0, 0, 0x3, 0x07}},
          {{0, 0, 0, 0x2, 0x00}, {0, 0, 0, 0x3, 0x00}}}},
        {"the volume column's Fx is 3xx at sixteen times the speed",
         {{{C4, 1, 0, 0, 0}, {C4, 2, 0, 0, 0}},
          {{61, 0, 0xF2, 0, 0}, {61, 0, 0, 0x3, 0x20}},
          {{0, 0, 0xF0, 0, 0}, {0, 0, 0, 0x3, 0x00}}}},
        {"9xx starts 256 frames a step into the sample",
         {{{C4, 3, 0, 0x9, 0x01}, {C4, 3, 0, 0, 0}}}},
        {"E5x sets the finetune of the note it starts, as the sample's own would",
         {{{C4, 1, 0, 0xE, 0x5C}, {C4, 2, 0, 0x3, 0x00}}}},
    };
    for (const PairCase& c : cases) {
        XmSong with = pair_song(c, true), alone = pair_song(c, false);
        if (std::string(c.name).find("9xx") != std::string::npos) {
            // The plain channel plays the shorter sample from its start.
            with.patterns[0] = [&] {
                Grid g(2, 2);
                g.at(0, 0) = {C4, 3, 0, 0x9, 0x01};
                g.at(0, 1) = {C4, 4, 0, 0, 0};
                return g.pattern();
            }();
        }
        if (std::string(c.name).find("E5x") != std::string::npos) {
            // Finetune 0x5C: (12 << 4) - 128 = 64, written into the plain
            // channel's sample instead.
            with.instruments[1].samples[0].finetune = 64;
            Grid g(2, 2);
            g.at(0, 0) = {C4, 1, 0, 0xE, 0x5C};
            g.at(0, 1) = {C4, 2, 0, 0, 0};
            with.patterns[0] = g.pattern();
        }
        const int64_t frames = int64_t(c.rows.size() + 1) * 6 * 882;
        EXPECT_EQ(loudest(render(with, frames)), 0) << c.name;
        EXPECT_GT(loudest(render(alone, frames)), 1000) << c.name << ": the case must make sound";
    }
}

// A damaged file's sample volume above 64 plays at 64, as FastTracker 2
// holds it: the voice is cancelled by its negation at volume 64.
TEST(CompleteEffects, SampleVolumesAbove64PlayAt64) {
    for (const uint8_t volume : {uint8_t(65), uint8_t(200), uint8_t(255)}) {
        XmInstrument loud = looped(1);
        loud.samples[0].volume = volume;
        Grid g(2, 2);
        g.at(0, 0) = {C4, 1, 0, 0, 0};
        g.at(0, 1) = {C4, 2, 0, 0, 0};
        const XmSong cancelled = song_of({g}, {loud, looped(-1)});
        EXPECT_EQ(loudest(render(cancelled, 3 * 6 * 882)), 0) << int(volume);
    }
}

// A looping sample ends at its loop's end (start + length), whatever data
// lies beyond: an offset at or past it leaves the voice off, and the next
// note starts it again from the beginning. The channel's note is cancelled
// by its negation on another channel from row 1 on.
TEST(CompleteEffects, SampleOffsetsAtOrPastTheLoopEndLeaveTheVoiceOff) {
    auto tail_saw = [](int sign) {
        std::vector<int8_t> v = saw(1024, sign);
        for (size_t i = 256; i < v.size(); ++i) v[i] = int8_t(sign * 77);  // never heard
        return xmtest::instrument_with(xmtest::sample8(v, 1, 0, 256));
    };
    for (uint8_t offset : {0x01, 0x02}) {
        Grid g(3, 2);
        g.at(0, 0) = {C4, 1, 0, 0x9, offset};
        g.at(1, 0) = {C4, 0, 0, 0, 0};
        g.at(1, 1) = {C4, 2, 0, 0, 0};
        EXPECT_EQ(loudest(render(song_of({g}, {tail_saw(1), tail_saw(-1)}), 2 * 6 * 882)), 0)
            << "offset " << int(offset);
        g.at(1, 1) = {};
        EXPECT_GT(loudest(render(song_of({g}, {tail_saw(1), tail_saw(-1)}), 2 * 6 * 882)), 1000)
            << "the later note must sound";
    }

    Grid past(2, 1);
    past.at(0, 0) = {C4, 1, 0, 0x9, 0x05};  // 1280 frames into an unlooped 1024
    past.at(1, 0) = {C4, 1, 0, 0x9, 0x00};  // the memory: again past the end
    EXPECT_EQ(loudest(render(song_of({past}, {xmtest::instrument_with(xmtest::sample8(saw(1024, 1)))}),
                             2 * 6 * 882)),
              0);
}

// --- Two modules that must sound the same ---

std::vector<int16_t> render_pass(const XmSong& def, int64_t* pass_frames) {
    SongPtr song = load(def);
    if (!song) return {};
    *pass_frames = xmr_song_pass_frames(song.get());
    return render(def, *pass_frames);
}

void expect_same_sound(const XmSong& a, const XmSong& b, const char* what) {
    int64_t frames_a = 0, frames_b = 0;
    const std::vector<int16_t> pa = render_pass(a, &frames_a), pb = render_pass(b, &frames_b);
    EXPECT_EQ(frames_a, frames_b) << what;
    EXPECT_GT(loudest(pa), 1000) << what;
    EXPECT_TRUE(pa == pb) << what;
}

// A row whose note names the row: play order shows in the pitch.
Cell marker(int n) { return Cell{uint8_t(37 + n), 1, 0, 0, 0}; }

TEST(CompleteFlow, BreaksJumpsAndLoopsPlayTheRowsTheyName) {
    // D: order 0 breaks at row 1 to row 2 (D02) of pattern 1; B: pattern 1
    // jumps on row 3 to order 0 again, which ends the pass there.
    Grid p0(4, 1), p1(4, 1);
    for (int r = 0; r < 4; ++r) p0.at(r, 0) = marker(r), p1.at(r, 0) = marker(4 + r);
    p0.at(1, 0).effect = 0xD;
    p0.at(1, 0).param = 0x02;
    p1.at(3, 0).effect = 0xB;
    p1.at(3, 0).param = 0x00;
    Grid straight(4, 1);
    straight.at(0, 0) = marker(0);
    straight.at(1, 0) = marker(1);
    straight.at(2, 0) = marker(6);
    straight.at(3, 0) = marker(7);
    expect_same_sound(song_of({p0, p1}, {looped(1)}), song_of({straight}, {looped(1)}), "D and B");

    // E6x: rows 1-2 three times (E60 on row 1, E62 on row 2). FastTracker 2
    // then starts the next pattern at the loop's row, 1.
    Grid loop(4, 1), next(3, 1);
    for (int r = 0; r < 4; ++r) loop.at(r, 0) = marker(r);
    for (int r = 0; r < 3; ++r) next.at(r, 0) = marker(8 + r);
    loop.at(1, 0).effect = 0xE;
    loop.at(1, 0).param = 0x60;
    loop.at(2, 0).effect = 0xE;
    loop.at(2, 0).param = 0x62;
    const int heard[] = {0, 1, 2, 1, 2, 1, 2, 3, 9, 10};
    Grid written(10, 1);
    for (int r = 0; r < 10; ++r) written.at(r, 0) = marker(heard[r]);
    expect_same_sound(song_of({loop, next}, {looped(1)}), song_of({written}, {looped(1)}),
                      "E6x and the loop row carried into the next pattern");

    // EEx: a row held for two more rows' time without starting its note
    // again.
    Grid delayed(2, 1), held(4, 1);
    delayed.at(0, 0) = marker(0);
    delayed.at(0, 0).effect = 0xE;
    delayed.at(0, 0).param = 0xE2;
    delayed.at(1, 0) = marker(1);
    held.at(0, 0) = marker(0);
    held.at(3, 0) = marker(1);
    expect_same_sound(song_of({delayed}, {looped(1)}), song_of({held}, {looped(1)}), "EEx");
}

// A row carried into the next order that lies past its pattern's end, from
// Dxx or from a loop's row, plays that pattern's row 0.
TEST(CompleteFlow, RowsCarriedPastTheNextPatternsEndPlayItsFirstRow) {
    Grid p0(4, 1), p1(2, 1);
    for (int r = 0; r < 4; ++r) p0.at(r, 0) = marker(r);
    for (int r = 0; r < 2; ++r) p1.at(r, 0) = marker(4 + r);
    p0.at(1, 0).effect = 0xD;
    p0.at(1, 0).param = 0x03;  // row 3 of a pattern of 2
    Grid straight(4, 1);
    const int heard[] = {0, 1, 4, 5};
    for (int r = 0; r < 4; ++r) straight.at(r, 0) = marker(heard[r]);
    expect_same_sound(song_of({p0, p1}, {looped(1)}), song_of({straight}, {looped(1)}), "D past the end");

    // E60 on row 2 and E61 on row 3 leave the break row at 2 for the next
    // pattern, which has 2 rows.
    Grid loop(4, 1);
    for (int r = 0; r < 4; ++r) loop.at(r, 0) = marker(r);
    loop.at(2, 0).effect = 0xE;
    loop.at(2, 0).param = 0x60;
    loop.at(3, 0).effect = 0xE;
    loop.at(3, 0).param = 0x61;
    const int looped_rows[] = {0, 1, 2, 3, 2, 3, 4, 5};
    Grid written(8, 1);
    for (int r = 0; r < 8; ++r) written.at(r, 0) = marker(looped_rows[r]);
    expect_same_sound(song_of({loop, p1}, {looped(1)}), song_of({written}, {looped(1)}),
                      "a loop's row past the end");
}

// Effects that act at a tick inside the row sound as the plain command on a
// row of a song at a speed that puts a row start on that tick.
TEST(CompleteFlow, TickEffectsAsRowsOfAFasterSong) {
    auto two_speeds = [](std::vector<Cell> fast_rows, Cell slow_row, const char* what) {
        Grid slow(2, 1), fast(4, 1);
        slow.at(0, 0) = slow_row;
        for (size_t r = 0; r < fast_rows.size(); ++r) fast.at(int(r), 0) = fast_rows[r];
        XmInstrument ins = looped(1);
        ins.vol_points = 2;
        ins.vol_env[0] = {0, 64};
        ins.vol_env[1] = {40, 16};
        ins.vol_type = 1 | 2;  // on, sustained at point 0
        ins.fadeout = 800;
        expect_same_sound(song_of({slow}, {ins}, 6), song_of({fast}, {ins}, 3), what);
    };
    two_speeds({{C4, 1, 0, 0, 0}, {0, 0, 0x10, 0, 0}}, {C4, 1, 0, 0xE, 0xC3}, "ECx cuts at its tick");
    two_speeds({{0, 0, 0, 0, 0}, {C4, 1, 0, 0, 0}}, {C4, 1, 0, 0xE, 0xD3}, "EDx starts at its tick");
    two_speeds({{C4, 1, 0, 0, 0}, {KEY_OFF, 0, 0, 0, 0}}, {C4, 1, 0, 0x14, 0x03},
               "Kxx releases at its tick");
    // E9x restarts the sample and the envelope, not the volume.
    two_speeds({{C4, 1, 0x20, 0, 0}, {0, 0, 0, 0xE, 0x90}}, {C4, 1, 0x20, 0xE, 0x93},
               "E9x retriggers every x ticks");
}

TEST(CompleteFlow, GlobalVolumeScalesAsTheChannelVolume) {
    Grid g(2, 1), c(2, 1);
    g.at(0, 0) = {C4, 1, 0, 0x10, 0x20};  // G20: half
    g.at(1, 0) = {0, 0, 0, 0x11, 0x02};   // H02: 32 - 2 * 5
    c.at(0, 0) = {C4, 1, 0x30, 0, 0};     // volume 32 at global 64
    c.at(1, 0) = {0, 0, 0x62, 0, 0};      // the channel slides as H slides the global

    expect_same_sound(song_of({g}, {looped(1)}), song_of({c}, {looped(1)}), "G and H");
}

// --- Song length and bounds ---

TEST(CompleteLength, FollowsJumpsAndStopsWhereRowsComeRound) {
    // Orders 0 1 2; pattern 1 jumps back to order 1 (B01) on its last row:
    // the pass is orders 0 and 1 once, 8 rows at 6 x 882 frames.
    Grid p(4, 1), q(4, 1), never(4, 1);
    p.at(0, 0) = marker(0);
    q.at(3, 0) = {0, 0, 0, 0xB, 0x01};
    XmSong def = song_of({p, q, never}, {looped(1)});
    SongPtr song = load(def);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(xmr_song_pass_frames(song.get()), 8 * 6 * 882);
    EXPECT_EQ(xmr_song_loop_frames(song.get()), 4 * 6 * 882);
    const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, 0, {}, {}};
    EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &reduced), 12 * 6 * 882);
}

// A row counts as played before only when it is entered again with every
// channel's loop counter (and the row a running loop goes back to) as it was.
// The rows each pass plays are worked out from FastTracker 2's rules: a loop
// sets the break row, a D or B on the same row leaves the pattern for it.
TEST(CompleteLength, PassesEndWhereRowsComeRoundInTheSameLoopState) {
    auto e6 = [](uint8_t x) { return Cell{0, 0, 0, 0xE, uint8_t(0x60 | x)}; };
    struct Case {
        const char* name;
        XmSong song;
        int64_t pass_rows, loop_rows;
    };
    std::vector<Case> cases;
    {
        // E60 on row 1, E61 on rows 2 and 3: each E61 re-arms the loop the
        // other ended, for ever. 0 1 2 1 2 3, then row 1 with counter 1 as
        // before; each loop is 1 2 3.
        Grid g(5, 1);
        g.at(0, 0) = {C4, 1, 0, 0, 0};
        g.at(1, 0) = e6(0);
        g.at(2, 0) = e6(1);
        g.at(3, 0) = e6(1);
        cases.push_back({"loops that re-arm each other", song_of({g}, {looped(1)}), 6, 3});
    }
    {
        // Rows 1-3 loop three times (E60, E62 in channel 1); D02 in channel
        // 0 on row 3 turns each loop back into a break to row 1 of the next
        // order, the same pattern, and once the loop is done D02 goes to row
        // 2: 0 123 123 123, then row 2 with no loop running as at first.
        // FastTracker 2 goes on 23 123 123 23 ...: each loop is 8 rows.
        Grid g(5, 2);
        g.at(0, 0) = {C4, 1, 0, 0, 0};
        g.at(1, 1) = e6(0);
        g.at(3, 0) = {0, 0, 0, 0xD, 0x02};
        g.at(3, 1) = e6(2);
        cases.push_back({"a loop and a break on its last row", song_of({g}, {looped(1)}), 10, 8});
    }
    {
        // Orders A B. A loops rows 0-1 twice in channel 0 and jumps to B on
        // row 1 (channel 2, B01), B loops in channel 1 three times and jumps
        // back (B00): each jump also carries a loop's break. A B A B ... ends
        // only when both counters are back to 0, after 6 rounds of 4 rows.
        Grid a(2, 3), b(2, 3);
        a.at(0, 0) = {C4, 1, 0, 0xE, 0x60};
        a.at(0, 1) = e6(0);
        a.at(1, 0) = e6(1);
        a.at(1, 2) = {0, 0, 0, 0xB, 0x01};
        b.at(1, 1) = e6(2);
        b.at(1, 2) = {0, 0, 0, 0xB, 0x00};
        cases.push_back({"two jumps that each hold a loop", song_of({a, b}, {looped(1)}), 24, 24});
    }
    {
        // The loop row set by E60 stays when the song comes round, but no
        // loop runs: the song has come round (10 rows, as played in
        // BreaksJumpsAndLoopsPlayTheRowsTheyName).
        Grid loop(4, 1), next(3, 1);
        loop.at(0, 0) = {C4, 1, 0, 0, 0};
        loop.at(1, 0) = e6(0);
        loop.at(2, 0) = e6(2);
        cases.push_back({"an idle loop row", song_of({loop, next}, {looped(1)}), 10, 10});
    }
    for (const Case& c : cases) {
        SongPtr song = load(c.song);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(xmr_song_pass_frames(song.get()), c.pass_rows * 6 * 882) << c.name;
        EXPECT_EQ(xmr_song_loop_frames(song.get()), c.loop_rows * 6 * 882) << c.name;
    }
}

// Hostile modules: loops that keep coming back, jumps to their own row,
// delays at the highest speed. Every render call and the length scan end.
TEST(CompleteLength, HostileFlowStaysBounded) {
    std::vector<XmSong> songs;
    {
        Grid g(2, 2);  // loops in two channels that re-arm each other
        g.at(0, 0) = {C4, 1, 0, 0xE, 0x60};
        g.at(1, 0) = {0, 0, 0, 0xE, 0x6F};
        g.at(0, 1) = {0, 0, 0, 0xE, 0x6F};
        g.at(1, 1) = {0, 0, 0, 0xE, 0x60};
        songs.push_back(song_of({g}, {looped(1)}, 1));
    }
    {
        Grid g(1, 1);  // jumps to its own order and row
        g.at(0, 0) = {C4, 1, 0, 0xB, 0x01};
        songs.push_back(song_of({g}, {looped(1)}, 1));
    }
    {
        Grid g(64, 1);  // the longest delay at speed 31 on every row
        for (int r = 0; r < 64; ++r) g.at(r, 0) = {C4, 1, 0, 0xE, 0xEF};
        XmSong def = song_of({g}, {looped(1)}, 31);
        def.bpm = 32;
        songs.push_back(def);
    }
    for (const XmSong& def : songs) {
        SongPtr song = load(def);
        ASSERT_NE(song, nullptr);
        const auto start = std::chrono::steady_clock::now();
        const int64_t pass = xmr_song_pass_frames(song.get());
        EXPECT_GT(pass, 0);
        EXPECT_GT(loudest(render(def, 44100 * 5)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// --- Quirks, tick by tick ---

class CompleteTicks : public ::testing::Test {
protected:
    SongPtr song;
    VoiceTable voices{};
    TrackerSequencer seq{};

    void play(const XmSong& def) {
        song = load(def);
        ASSERT_NE(song, nullptr);
        voice_table_reset(&voices);
        tracker_start(&seq, song.get(), &voices);
    }
    const TrackerChannel& tick() {
        tracker_tick(&seq);
        return seq.channels[0];
    }
    // The step the channel's voice plays at, and the one a period gives:
    // what a slide is heard as.
    static uint64_t played(const TrackerChannel& ch) {
        return uint64_t(ch.playing.voice->step_int) << 32 | ch.playing.voice->step_frac;
    }
    uint64_t step_at(int32_t period) const { return xm_step(song.get(), period, 44100); }
};

// FastTracker 2 picks the arpeggio's note from its tick counter, which runs
// down from the speed: at speed 6 the ticks after the row tick play +y, +x,
// 0, +y, +x. Past 16 ticks its table runs out: the 16th from the end plays
// the base note and the ones before it +y.
TEST_F(CompleteTicks, ArpeggioFollowsTheTickCounterDown) {
    struct Case {
        int16_t speed;
        std::vector<int32_t> semitones;  // per tick, row tick first
    } cases[] = {
        {6, {0, 7, 4, 0, 7, 4}},
        {3, {0, 7, 4}},
        {18, {0, 7, 0, 0, 7, 4, 0, 7, 4, 0, 7, 4, 0, 7, 4, 0, 7, 4}},
    };
    for (const Case& c : cases) {
        Grid g(1, 1);
        g.at(0, 0) = {C4, 1, 0, 0x0, 0x47};
        play(song_of({g}, {looped(1)}, c.speed));
        for (size_t t = 0; t < c.semitones.size(); ++t)
            EXPECT_EQ(tick().final_period, 4608 - 64 * c.semitones[t]) << "speed " << c.speed << " tick " << t;
    }
}

TEST_F(CompleteTicks, VibratoTremoloAndTremorByTheirTables) {
    // 4xy: speed x * 4 positions a tick, depth y: out = real +- table * y / 32,
    // down in period (up in pitch) for the first half cycle.
    Grid g(1, 1);
    g.at(0, 0) = {C4, 1, 0, 0x4, 0x88};
    play(song_of({g}, {looped(1)}, 6));
    const int32_t vibrato[] = {4608, 4608, 4608 + 180 * 8 / 32, 4608 + 255 * 8 / 32, 4608 + 180 * 8 / 32,
                               4608};
    for (int32_t expected : vibrato) EXPECT_EQ(tick().final_period, expected);

    // 7xy on volume 32: tremolo speed 16 positions, depth 4: +- table * 4 / 64.
    g.at(0, 0) = {C4, 1, 0x30, 0x7, 0x44};
    play(song_of({g}, {looped(1)}, 6));
    const int32_t tremolo[] = {32, 32, 32 + 97 * 4 / 64, 32 + 180 * 4 / 64, 32 + 235 * 4 / 64, 32 + 255 * 4 / 64};
    for (int32_t expected : tremolo) EXPECT_EQ(tick().out_volume, expected);

    // T21: on for 3 ticks, off for 2 (x + 1 and y + 1), from the first tick
    // after the row tick; the row tick keeps the volume.
    g.at(0, 0) = {C4, 1, 0, 0x1D, 0x21};
    play(song_of({g}, {looped(1)}, 12));
    const int32_t tremor[] = {64, 64, 64, 64, 0, 0, 64, 64, 64, 0, 0, 64};
    for (int32_t expected : tremor) EXPECT_EQ(tick().out_volume, expected);
}

TEST_F(CompleteTicks, MultiRetrigChangesTheVolumeByItsTable) {
    struct Case {
        uint8_t x;
        int32_t from, to;
    } cases[] = {
        {0x1, 40, 39}, {0x5, 40, 24}, {0x6, 48, 24 + 6 + 3}, {0x7, 40, 20}, {0x8, 40, 40},
        {0x9, 40, 41}, {0xD, 40, 56}, {0xE, 40, 60}, {0xF, 40, 64}, {0x5, 10, 0},
    };
    for (const Case& c : cases) {
        Grid g(1, 1);
        g.at(0, 0) = {C4, 1, uint8_t(0x10 + c.from), 0, 0};
        Grid r(1, 1);
        r.at(0, 0) = {0, 0, 0, 0x1B, uint8_t((c.x << 4) | 2)};
        play(song_of({g, r}, {looped(1)}, 4));
        for (int t = 0; t < 4; ++t) tick();
        EXPECT_EQ(tick().out_volume, c.from) << "row tick of R" << int(c.x);
        EXPECT_EQ(tick().out_volume, c.to) << "second tick of R" << int(c.x);
    }
}

// Without a volume envelope key-off silences through the channel's volume,
// so a later volume command brings the note back; with one, the envelope
// leaves its sustain point and the fadeout runs.
TEST_F(CompleteTicks, KeyOffWithAndWithoutAnEnvelope) {
    Grid g(3, 1);
    g.at(0, 0) = {C4, 1, 0, 0, 0};
    g.at(1, 0) = {KEY_OFF, 0, 0, 0, 0};
    g.at(2, 0) = {0, 0, 0x30, 0, 0};
    play(song_of({g}, {looped(1)}, 1));
    // FastTracker 2's final volume, 0..256: without an envelope
    // ((volume << 4) x fadeout (32768) >> 16) x global volume >> 7.
    EXPECT_EQ(tick().final_volume, 256);
    EXPECT_EQ(tick().final_volume, 0);
    EXPECT_EQ(tick().final_volume, 128);

    XmInstrument ins = looped(1);
    ins.vol_points = 3;
    ins.vol_env[0] = {0, 64};
    ins.vol_env[1] = {2, 32};
    ins.vol_env[2] = {4, 0};
    ins.vol_sustain = 1;
    ins.vol_type = 1 | 2;
    ins.fadeout = 4096;  // stored doubled: 8192 from 65536 a tick
    Grid e(1, 1);
    e.at(0, 0) = {C4, 1, 0, 0x14, 0x03};
    play(song_of({e}, {ins}, 8));
    // The envelope: 64, 48, 32 and held there. K03 releases it on tick 3,
    // which steps back to the sustain point's tick, so the segment down to
    // 0 starts there: 32, 16, 0. With an envelope the final volume is
    // (level x volume x fadeout >> 18) x global volume >> 7, the fadeout
    // running from 32768 down by the file's 4096 a tick.
    // Ticks 3 and 4: 32 x 64 x 28672 >> 18 = 224, 16 x 64 x 24576 >> 18 = 96.
    const int32_t expected[] = {256, 192, 128, 112, 48, 0, 0, 0};
    for (int t = 0; t < 8; ++t) EXPECT_EQ(tick().final_volume, expected[t]) << "tick " << t;
}

// Periods are 16-bit words. 2FF adds 1020 a tick to C-0's 7680: the 24th
// tick reaches 32160, which reads as 32000..32767 and is held at 31999; the
// next, 33019, reads negative and passes, and so on up to 64639, after which
// the word wraps to 123 and the pitch is high again. 1xx from a period that
// reads negative gives 1, and so does one that would go below 1. E2x and X2x
// hold at 31999 as 2xx does.
TEST_F(CompleteTicks, PeriodsSlideAsSixteenBitWords) {
    Grid g(4, 1);
    g.at(0, 0) = {1, 1, 0, 0x2, 0xFF};
    g.at(1, 0) = {0, 0, 0, 0x2, 0x00};
    g.at(2, 0) = {0, 0, 0, 0x1, 0x01};
    g.at(3, 0) = {0, 0, 0, 0x1, 0xFF};
    play(song_of({g}, {looped(1)}, 31));
    struct Step {
        int slides;  // 2FF ticks so far
        int32_t period;
    } down[] = {{0, 7680}, {23, 31140}, {24, 31999}, {25, 33019}, {26, 34039}, {56, 64639}, {57, 123}, {58, 1143}};
    std::vector<uint64_t> steps;
    for (int t = 0; t < 62; ++t) steps.push_back(played(tick()));  // rows 0 and 1
    for (const Step& s : down) {
        const int t = s.slides + (s.slides > 30 ? 1 : 0);  // row 1's tick 0 slides not
        EXPECT_EQ(steps[size_t(t)], step_at(s.period)) << s.slides << " slides";
    }
    EXPECT_EQ(steps[61], step_at(1143 + 2 * 1020));
    // Row 2: 101 from 3183 takes 4 a tick; row 3: 1FF goes 2043, 1023, 3,
    // then below 1.
    for (int t = 0; t < 31; ++t) tick();
    EXPECT_EQ(played(seq.channels[0]), step_at(3183 - 30 * 4));
    EXPECT_EQ(played(tick()), step_at(3063));
    const int32_t up[] = {2043, 1023, 3, 1, 1};
    for (int32_t expected : up) EXPECT_EQ(played(tick()), step_at(expected));

    // From a period that reads negative (34039: 26 slides of 2FF at speed
    // 14), 101 gives 1 at once. E2F and X2F at 31999 hold there.
    Grid n(3, 1);
    n.at(0, 0) = {1, 1, 0, 0x2, 0xFF};
    n.at(1, 0) = {0, 0, 0, 0x2, 0x00};
    n.at(2, 0) = {0, 0, 0, 0x1, 0x01};
    play(song_of({n}, {looped(1)}, 14));
    for (int t = 0; t < 28; ++t) tick();
    EXPECT_EQ(played(seq.channels[0]), step_at(34039));
    tick();
    EXPECT_EQ(played(tick()), step_at(1));

    for (uint8_t effect : {uint8_t(0xE), uint8_t(0x21)}) {
        Grid h(3, 1);
        h.at(0, 0) = {1, 1, 0, 0x2, 0xFF};
        h.at(1, 0) = {0, 0, 0, effect, 0x2F};
        play(song_of({h}, {looped(1)}, 25));
        for (int t = 0; t < 25; ++t) tick();
        EXPECT_EQ(played(seq.channels[0]), step_at(31999));
        EXPECT_EQ(played(tick()), step_at(31999)) << "effect " << int(effect);
    }
}

// The voice's step follows FastTracker 2's 16.16 arithmetic at 44100 Hz.
// Linear: the period's distance below 9216 as a 16-bit word, its octave
// shift (14 - distance / 768) & 31, and 2^(distance % 768 / 768) in 8.24
// times 3181584 (8363 x 2^24 / 44100, rounded) >> 24. 2FF from C-0 slides
// 1020 a tick: 7680 (shift 12) 776; 8700 (index 516, shift 14) 309; past
// 9216 the shift wraps to 26 and more: 0, the voice stands; after the word
// wraps, 123 and 1143 play high again. Amiga: 21276843 (8363 x 1712 x 2^16 /
// 44100, rounded) over the period, without a limit: at period 1 the step is
// 324 frames and more.
TEST_F(CompleteTicks, StepsFollowFastTracker2sTables) {
    Grid g(2, 1);
    g.at(0, 0) = {1, 1, 0, 0x2, 0xFF};
    g.at(1, 0) = {0, 0, 0, 0x2, 0x00};
    play(song_of({g}, {looped(1)}, 31));
    struct Step {
        int slides;
        int32_t period;
        uint64_t step16;
    } linear[] = {{0, 7680, 776},   {1, 8700, 309},        {2, 9720, 0},         {24, 31999, 0},
                  {25, 33019, 0},   {56, 64639, 1787215}, {57, 123, 711822},    {58, 1143, 283508}};
    std::vector<std::pair<int32_t, uint64_t>> heard;
    for (int t = 0; t < 62; ++t) {
        const TrackerChannel& ch = tick();
        heard.push_back({ch.final_period, (uint64_t(ch.playing.voice->step_int) << 32) | ch.playing.voice->step_frac});
    }
    for (const Step& s : linear) {
        const size_t t = size_t(s.slides + (s.slides > 30 ? 1 : 0));
        EXPECT_EQ(heard[t].first, s.period) << s.slides << " slides";
        EXPECT_EQ(heard[t].second, s.step16 << 16) << "period " << s.period;
    }

    // Amiga: C-4 (1712) plays 12428; 1FF then slides 1020 a tick down to 1.
    Grid a(2, 1);
    a.at(0, 0) = {C4, 1, 0, 0, 0};
    a.at(1, 0) = {0, 0, 0, 0x1, 0xFF};
    XmSong amiga = song_of({a}, {looped(1)}, 3);
    amiga.flags = 0;
    play(amiga);
    const uint64_t amiga_steps[] = {12428, 12428, 12428, 12428, 21276843 / 692, 21276843};
    for (uint64_t expected : amiga_steps) {
        const TrackerChannel& ch = tick();
        EXPECT_EQ((uint64_t(ch.playing.voice->step_int) << 32) | ch.playing.voice->step_frac, expected << 16)
            << "period " << ch.final_period;
    }
}

// FastTracker 2's ramps: a note, an instrument number, a set volume (Cxx or
// the volume column), a cut and a key-off without envelope ramp over a 200th
// of a second (220 frames); slides and every pan change over the whole tick
// (882 frames at 125 BPM). A side aims at (final volume - 1) x the pan
// table's entry >> 1: at the centre 46341, so 127 x 46341 >> 1 at final
// volume 128 (volume 32), 67 x at 68 (volume 17), 255 x at 256, 195 x at
// 196 (volume 49); 8FF at 196 aims 195 x 4096 >> 1 left and 195 x 65408
// >> 1 right. Each tick the ramp starts from the last tick's aim and steps
// by the difference over the frames, rounded toward 0; mixed through the
// tick, the voice ends where those whole steps reach, short of the aim
// (the note's 2942653 / 220 = 13375 a frame stops 153 short), and holds
// there until the next tick. Speed 2; ticks without a change start no ramp.
TEST_F(CompleteTicks, VolumeChangesRampAsFastTracker2sMixer) {
    Grid g(9, 1);
    g.at(0, 0) = {C4, 1, 0x30, 0, 0};
    g.at(1, 0) = {0, 0, 0, 0xA, 0x0F};
    g.at(2, 0) = {0, 0, 0, 0xC, 0x20};
    g.at(3, 0) = {0, 0, 0, 0xE, 0xC1};
    g.at(4, 0) = {0, 1, 0, 0, 0};
    g.at(5, 0) = {KEY_OFF, 0, 0, 0, 0};
    g.at(6, 0) = {0, 0, 0x50, 0, 0};
    g.at(7, 0) = {0, 0, 0x6F, 0, 0};
    g.at(8, 0) = {0, 0, 0, 0x8, 0xFF};
    play(song_of({g}, {looped(1)}, 2));
    constexpr int32_t C = 46341;
    struct Tick {
        int32_t frames, left, right;  // the ramp's frames (0: none) and aims
    } ticks[] = {
        {220, 127 * C / 2, 127 * C / 2}, {0, 127 * C / 2, 127 * C / 2},  // the note
        {0, 127 * C / 2, 127 * C / 2}, {882, 67 * C / 2, 67 * C / 2},    // A0F
        {220, 127 * C / 2, 127 * C / 2}, {0, 127 * C / 2, 127 * C / 2},  // C20
        {0, 127 * C / 2, 127 * C / 2}, {220, 0, 0},                      // EC1
        {220, 255 * C / 2, 255 * C / 2}, {0, 255 * C / 2, 255 * C / 2},  // the instrument number
        {220, 0, 0}, {0, 0, 0},                                          // key-off
        {220, 255 * C / 2, 255 * C / 2}, {0, 255 * C / 2, 255 * C / 2},  // the column's volume
        {0, 255 * C / 2, 255 * C / 2}, {882, 195 * C / 2, 195 * C / 2},  // the column's slide
        {882, 195 * 4096 / 2, 195 * 65408 / 2}, {0, 195 * 4096 / 2, 195 * 65408 / 2},  // 8FF
    };
    int32_t from_left = 0, from_right = 0;
    std::vector<float> mixed;
    for (size_t t = 0; t < std::size(ticks); ++t) {
        const Voice& v = *tick().playing.voice;
        const Tick& r = ticks[t];
        EXPECT_EQ(v.aim_left, r.left) << "tick " << t;
        EXPECT_EQ(v.aim_right, r.right) << "tick " << t;
        EXPECT_EQ(v.ramp_frames, r.frames) << "tick " << t;
        EXPECT_EQ(v.cur_left, from_left * 256) << "tick " << t;
        EXPECT_EQ(v.cur_right, from_right * 256) << "tick " << t;
        const int32_t step_left = r.frames ? (r.left - from_left) / r.frames : 0;
        const int32_t step_right = r.frames ? (r.right - from_right) / r.frames : 0;
        EXPECT_EQ(v.ramp_step_left, float(step_left * double(v.gain_unit))) << "tick " << t;
        EXPECT_EQ(v.ramp_step_right, float(step_right * double(v.gain_unit))) << "tick " << t;
        EXPECT_EQ(v.left_target, from_left + step_left * r.frames) << "tick " << t;
        EXPECT_EQ(v.right_target, from_right + step_right * r.frames) << "tick " << t;
        mixed.assign(size_t(2 * seq.samples_per_tick), 0.0f);
        mix_voices(&voices, mixed.data(), seq.samples_per_tick);
        EXPECT_EQ(v.cur_left, v.left_target * 256) << "tick " << t;
        EXPECT_EQ(v.cur_right, v.right_target * 256) << "tick " << t;
        from_left = r.left;
        from_right = r.right;
    }
}

// The mixer plays one step below the final volume: at the left side, final
// volume 1 (volume 1 at global volume 16) is silent, 2 is one step of the
// full side's 65536, 32768 after the >> 1.
TEST_F(CompleteTicks, FinalVolumeOfOneIsSilent) {
    for (const uint8_t global : {uint8_t(0x10), uint8_t(0x20)}) {
        Grid g(1, 1);
        g.at(0, 0) = {C4, 1, 0xC0, 0x10, global};  // pan 0, Gxx
        XmInstrument ins = looped(1);
        ins.samples[0].volume = 1;
        play(song_of({g}, {ins}, 1));
        const TrackerChannel& ch = tick();
        EXPECT_EQ(ch.final_volume, global == 0x10 ? 1 : 2);
        EXPECT_EQ(ch.playing.voice->aim_left, global == 0x10 ? 0 : 32768);
        EXPECT_EQ(ch.playing.voice->aim_right, 0);
    }
}

// FastTracker 2 hands the pan to the mixer only on ticks that flag it. A
// volume-column Cx that EDx applies with a key-off, or with a note that does
// not start, moves the channel's pan unheard; the next flagged change (here
// P10 from there) is heard. Speed 3, the channel's pan and the heard one.
TEST_F(CompleteTicks, PanReachesTheMixerOnlyOnFlaggedTicks) {
    XmInstrument ins = looped(1);
    ins.samples[0].panning = 64;
    ins.samples[0].relative_note = 24;  // note 96 plays 120: it does not start
    Grid g(5, 1);
    g.at(0, 0) = {C4, 1, 0, 0, 0};
    g.at(1, 0) = {KEY_OFF, 0, 0xCF, 0xE, 0xD1};
    g.at(2, 0) = {96, 0, 0xC0, 0xE, 0xD1};
    g.at(3, 0) = {0, 0, 0, 0x19, 0x10};
    g.at(4, 0) = {0, 0, 0xC8, 0, 0};
    play(song_of({g}, {ins}, 3));
    const int32_t channel[] = {64, 64, 64, 64, 240, 240, 240, 0, 0, 0, 1, 2, 128, 128, 128};
    const int32_t heard[] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 1, 2, 128, 128, 128};
    for (size_t t = 0; t < std::size(channel); ++t) {
        const TrackerChannel& ch = tick();
        EXPECT_EQ(ch.out_pan, channel[t]) << "tick " << t;
        EXPECT_EQ(ch.heard_pan, heard[t]) << "tick " << t;
    }
}

// FastTracker 2 gives a sample slot the file leaves empty volume 64 and the
// centre; an instrument number without an instrument (past the song's, or
// one of no samples) plays its placeholder, whose sample has volume 0 at the
// centre. Instrument-only rows and notes without a number after it keep
// those defaults.
TEST_F(CompleteTicks, EmptySampleSlotsAndThePlaceholderInstrument) {
    XmInstrument one_slot = looped(1);
    one_slot.samples[0].panning = 32;
    one_slot.samples[0].volume = 40;
    one_slot.note_sample[C4 - 1] = 5;  // C4 names an empty slot
    struct Case {
        const char* what;
        Cell cell;
        int32_t volume, pan;
    };
    const Case rows[] = {
        {"a note on an empty slot", {C4, 1, 0, 0, 0}, 64, 128},
        {"a note on a sample", {C4 + 1, 1, 0, 0, 0}, 40, 32},
        {"an instrument past the song's", {C4, 3, 0, 0, 0}, 0, 128},
        {"a note without a number after it", {C4 + 1, 0, 0, 0, 0}, 0, 128},
        {"an instrument-only row", {0, 1, 0, 0, 0}, 0, 128},
        {"an instrument of no samples", {C4, 2, 0, 0, 0}, 0, 128},
        {"its instrument-only row", {0, 2, 0, 0, 0}, 0, 128},
    };
    Grid g(int(std::size(rows)), 1);
    for (size_t r = 0; r < std::size(rows); ++r) g.at(int(r), 0) = rows[r].cell;
    play(song_of({g}, {one_slot, XmInstrument{}}, 1));
    for (const Case& c : rows) {
        const TrackerChannel& ch = tick();
        EXPECT_EQ(ch.out_volume, c.volume) << c.what;
        EXPECT_EQ(ch.out_pan, c.pan) << c.what;
    }
}

// The panning envelope moves the panning within the room the channel's
// panning leaves to the nearer side. The loop's end point itself is never
// heard: reaching it goes straight back to the loop's start. At the centre
// the full swing right wraps to 0, as the byte does in FastTracker 2.
TEST_F(CompleteTicks, PanningEnvelopeWithLoop) {
    XmInstrument ins = looped(1);
    ins.pan_points = 3;
    ins.pan_env[0] = {0, 32};
    ins.pan_env[1] = {2, 64};
    ins.pan_env[2] = {4, 0};
    ins.pan_loop_start = 1;
    ins.pan_loop_end = 2;
    ins.pan_type = 1 | 4;
    struct Case {
        uint8_t volume_column;
        std::vector<int32_t> pan;
    } cases[] = {
        // levels 32, 48, 64, 32, then round the loop: 64, 32, 64, ...
        {0xC8, {128, 192, 0, 128, 0, 128, 0, 128, 0}},
        {0xC4, {64, 96, 128, 64, 128, 64, 128, 64, 128}},
    };
    for (const Case& c : cases) {
        Grid g(1, 1);
        g.at(0, 0) = {C4, 1, c.volume_column, 0, 0};
        play(song_of({g}, {ins}, 16));
        for (size_t t = 0; t < c.pan.size(); ++t)
            EXPECT_EQ(tick().final_pan, c.pan[t]) << "tick " << t << " from " << int(c.volume_column);
    }
}

}  // namespace
