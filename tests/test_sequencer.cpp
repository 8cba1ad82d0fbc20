// The reduced effect set as a player plays it, through the public interface
// alone: modules written byte by byte, played by a player context and heard
// tick by tick (support/listen.h: each side's loudness, the pitch, restarts),
// or followed through the position the player reports, or rendered beside a
// second module that must sound the same. Expected values are worked out by
// hand from the rules of the tick clock, row processing, tick effects,
// envelopes, auto-vibrato and the channel-to-voice update; each table
// carries its own answers. The release preset builds this at -O3, where the
// rounding-sensitive cases (tick lengths, loudness, frequencies) must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/listen.h"
#include "support/xm_writer.h"

namespace {

using xmtest::Cell;
using xmtest::Grid;
using xmtest::Heard;
using xmtest::XmInstrument;
using xmtest::XmSample;
using xmtest::XmSong;

constexpr uint8_t C4 = 49;  // period 4608 with the linear table, 1712 with the Amiga one
constexpr uint8_t KEY_OFF = 97;
constexpr uint8_t ENV_ON = 1, ENV_SUSTAIN = 2, ENV_LOOP = 4;
constexpr int32_t TICK = 882;  // frames of a tick at 125 BPM
constexpr int32_t HIGHEST_HZ = 256 * 44100 - 1;  // steps stay below 256 frames a frame

// --- Modules ---

// A sample looped over 4096 frames, which listen() fills with its own values.
XmSample tone(uint8_t volume = 64, uint8_t pan = 0, int8_t relative_note = 0, int8_t finetune = 0) {
    XmSample s = xmtest::sample16(std::vector<int16_t>(xmtest::LISTEN_RAMP_FRAMES), 1, 0,
                                  xmtest::LISTEN_RAMP_FRAMES);
    s.volume = volume;
    s.panning = pan;
    s.relative_note = relative_note;
    s.finetune = finetune;
    return s;
}

XmInstrument instrument(const XmSample& s = tone()) { return xmtest::instrument_with(s); }

XmSong song_of(const std::vector<Grid>& grids, const std::vector<XmInstrument>& instruments, int16_t speed = 6,
               bool linear = true, int16_t bpm = 125) {
    XmSong s;
    s.num_channels = int16_t(grids[0].channels);
    s.song_length = int16_t(grids.size());
    for (size_t i = 0; i < grids.size(); ++i) {
        s.orders[i] = uint8_t(i);
        s.patterns.push_back(grids[i].pattern());
    }
    s.instruments = instruments;
    s.flags = linear ? 1 : 0;
    s.speed = speed;
    s.bpm = bpm;
    return s;
}

// One channel whose rows are the cells given, then empty rows up to `rows`.
Grid rows_of(const std::vector<Cell>& cells, int rows = 0) {
    Grid g(std::max(rows, int(cells.size())), 1);
    for (size_t r = 0; r < cells.size(); ++r) g.at(int(r), 0) = cells[r];
    return g;
}

// --- The rules, as the tables below use them ---

// A voice's loudness: volume x envelope level x fadeout x global volume (64)
// x 255 / 2^35, to the nearest integer, ties to even: 127.5 at full volume
// plays as 128. Every factor is an integer, so the product is exact.
int32_t loudness(int32_t volume, int32_t envelope = 64, int32_t fadeout = 65536) {
    return int32_t(std::nearbyint(double(volume) * envelope * double(fadeout) * 64.0 * 255.0 / 34359738368.0));
}

// Each side's share of a loudness: the panning (held to 0..255) over 255 of
// it on the right, the rest on the left, each truncated.
Heard sides(int32_t loud, int32_t pan) {
    const int32_t p = std::clamp(pan, 0, 255);
    Heard h;
    h.left = (255 - p) * loud / 255;
    h.right = p * loud / 255;
    return h;
}

// 2^x correctly rounded to double, by a route of its own: x = m + r with
// |r| <= 1/2 and the Taylor series of e^(r ln 2) in quad precision.
double pow2_reference(double x) {
    const double m = std::nearbyint(x);
    const __float128 r = __float128(x) - __float128(m);  // exact
    // ln 2 as the sum of three doubles, about 160 bits.
    const __float128 ln2 = __float128(0x1.62e42fefa39efp-1) + __float128(0x1.abc9e3b39803fp-56) +
                           __float128(0x1.7b57a079a1934p-111);
    const __float128 q = r * ln2;
    __float128 term = 1, sum = 1;
    for (int n = 1; n < 45; ++n) {
        term = term * q / n;
        sum += term;
    }
    return double(sum * __float128(std::ldexp(1.0, int(m))));
}

// The linear table: 8363 Hz x 2^((4608 - period + offset) / 768), with 1/768
// taken in single precision, rounded to the nearest Hz (ties to even) and
// kept to its low 32 bits. The offset is what arpeggio and the vibratos add.
// Below 100 Hz a voice plays at 100 Hz, and its step stays below 256 frames
// a frame.
int32_t linear_hz(int32_t period, int32_t offset = 0) {
    const double x = double(4608 - int64_t(period) + offset) * double(1.0f / 768.0f);
    const int32_t hz = int32_t(uint32_t(std::llrint(8363.0 * pow2_reference(x))));
    return std::clamp(hz, 100, HIGHEST_HZ);
}

// The Amiga table: 14317056 Hz / (period + offset), truncated, within the
// same range.
int32_t amiga_hz(int32_t period, int32_t offset = 0) {
    return int32_t(std::clamp<int64_t>(14317056 / (int64_t(period) + offset), 100, HIGHEST_HZ));
}

std::vector<int32_t> lefts(const std::vector<Heard>& h) {
    std::vector<int32_t> v;
    for (const Heard& x : h) v.push_back(x.left);
    return v;
}
std::vector<int32_t> rights(const std::vector<Heard>& h) {
    std::vector<int32_t> v;
    for (const Heard& x : h) v.push_back(x.right);
    return v;
}
std::vector<int32_t> pitches(const std::vector<Heard>& h) {
    std::vector<int32_t> v;
    for (const Heard& x : h) v.push_back(x.hz);
    return v;
}
std::vector<bool> restarts(const std::vector<Heard>& h) {
    std::vector<bool> v;
    for (const Heard& x : h) v.push_back(x.restarted);
    return v;
}
// Loudness on the left of a voice panned hard left, per tick.
std::vector<int32_t> loudness_of(const std::vector<int32_t>& volumes) {
    std::vector<int32_t> v;
    for (int32_t x : volumes) v.push_back(loudness(x));
    return v;
}
std::vector<int32_t> linear_pitches(const std::vector<int32_t>& periods) {
    std::vector<int32_t> v;
    for (int32_t p : periods) v.push_back(linear_hz(p));
    return v;
}
std::vector<int32_t> vibrato_pitches(int32_t period, const std::vector<int32_t>& offsets, bool linear = true) {
    std::vector<int32_t> v;
    for (int32_t d : offsets) v.push_back(linear ? linear_hz(period, d) : amiga_hz(period, d));
    return v;
}
// The first tick restarts the sample; the others do not.
std::vector<bool> only_first_restarts(size_t ticks) {
    std::vector<bool> v(ticks, false);
    v[0] = true;
    return v;
}

// --- Tick clock and song position ---

TEST(ReducedClock, EveryTempoSetsItsTickLength) {
    // One row at speed 1 lasts one tick: the length of a pass is the tick.
    struct Case {
        int16_t bpm;
        int64_t frames;
    } cases[] = {
        {125, 882}, {100, 1103},  // 1102.5 exactly: the single-precision 0.4 and 0.001 push it up
        {32, 3445}, {200, 551}, {255, 432}, {1, 110250}, {32767, 3},
    };
    const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, 0, {}, {}};
    XmSong def = song_of({Grid(1, 1)}, {}, 1);
    for (const Case& c : cases) {
        def.bpm = c.bpm;
        EXPECT_EQ(xmr_song_pass_frames_with(xmtest::load_song(def).get(), &reduced), c.frames) << "bpm " << c.bpm;
    }
    // Over every tempo a file can hold: 110250 / bpm rounded half up. The
    // header's tempo lies in bytes 78 and 79.
    std::vector<uint8_t> image = xmtest::build(def);
    for (int32_t bpm = 1; bpm <= 32767; ++bpm) {
        image[78] = uint8_t(bpm);
        image[79] = uint8_t(bpm >> 8);
        xmtest::SongPtr song(xmr_load_memory(image.data(), image.size(), nullptr));
        ASSERT_EQ(xmr_song_pass_frames_with(song.get(), &reduced), (2 * 110250 + bpm) / (2 * bpm)) << "bpm " << bpm;
    }
}

// The first frame after `from` whose sound differs from that of `from`, less
// one: where a change of loudness starts its ramp (the ramp's first frame
// still plays the old level).
int64_t change_after(const std::vector<float>& pcm, int64_t from) {
    for (int64_t k = from + 1; k < int64_t(pcm.size() / 2); ++k)
        if (pcm[size_t(k) * 2] != pcm[size_t(from) * 2]) return k - 1;
    return -1;
}

TEST(ReducedClock, TempoCommandTimesTheTickThatCarriesIt) {
    // Header tempo 100; row 0 may set another, row 1 halves the volume: it
    // starts after six ticks of the tempo row 0 plays at, its own first tick
    // included.
    struct Case {
        uint8_t effect, param;
        int32_t tick;
    } cases[] = {{0, 0, 1103}, {0xF, 0x7D, 882}, {0xF, 0x20, 3445}, {0xF, 0xFF, 432}};
    const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, 0, {}, {}};
    for (const Case& c : cases) {
        XmSong def = song_of({rows_of({{C4, 1, 0, c.effect, c.param}, {0, 0, 0x30}})}, {instrument()}, 6, true, 100);
        const std::vector<float> pcm = xmtest::render_float(
            xmtest::with_sample_values(def, [](size_t) { return xmtest::LISTEN_CONSTANT; }), 6 * 3445 + 1000);
        EXPECT_EQ(change_after(pcm, 300), 6 * c.tick) << "F" << int(c.param);
        EXPECT_EQ(xmr_song_pass_frames_with(xmtest::load_song(def).get(), &reduced), 12 * c.tick)
            << "F" << int(c.param);
    }
}

// Blocks are 884 frames and ticks at 125 BPM 882, so (for the first 440
// blocks) the position after block b is that of tick b + 1.
constexpr int tick_after_block(int b) { return int((int64_t(XMR_BLOCK_FRAMES) * (b + 1) - 1) / TICK); }

TEST(ReducedClock, SpeedCommandSetsTheLengthOfItsOwnRow) {
    // Row 0 carries the F command; rows 1.. a volume slide down by one that
    // only the ticks after a row's first apply.
    struct Case {
        uint8_t param;
        int ticks_per_row;
        int32_t volume[12];  // per tick
    } cases[] = {
        {0x03, 3, {64, 64, 64, 64, 63, 62, 62, 61, 60, 60, 59, 58}},
        {0x01, 1, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}},  // no tick after the first
        {0x00, 1, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}},  // speed 0 plays as 1
        {0x1F, 31, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        Grid g(64, 1);
        g.at(0, 0) = Cell{C4, 1, 0, 0xF, c.param};
        for (int r = 1; r < 64; ++r) g.at(r, 0) = Cell{0, 0, 0, 0xA, 0x01};
        const XmSong def = song_of({g}, {instrument()});
        EXPECT_EQ(lefts(xmtest::listen(def, 12)), loudness_of(std::vector<int32_t>(c.volume, c.volume + 12)))
            << "F" << int(c.param);
        const std::vector<XmrPosition> at = xmtest::positions(def, 100);
        for (int b = 0; b < 100; ++b) {
            const int t = tick_after_block(b);
            EXPECT_EQ(at[size_t(b)].row, t / c.ticks_per_row % 64) << "F" << int(c.param) << " tick " << t;
        }
    }
}

TEST(ReducedClock, OrderWalkWrapsToTheRestartPosition) {
    // Pattern 0 has 2 rows, pattern 1 has 3; orders 0 1 0, restart at 1;
    // speed 2.
    XmSong def = song_of({Grid(2, 1), Grid(3, 1)}, {}, 2);
    def.song_length = 3;
    def.orders[2] = 0;
    def.restart_position = 1;
    struct At {
        int order, row;
    } ticks[] = {
        {0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 2}, {1, 2},
        {2, 0}, {2, 0}, {2, 1}, {2, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 2}, {1, 2}, {2, 0},
    };
    const std::vector<XmrPosition> at = xmtest::positions(def, 19);
    for (int b = 0; b < 19; ++b) {
        const At& e = ticks[tick_after_block(b)];
        EXPECT_EQ(at[size_t(b)].order, e.order) << "block " << b;
        EXPECT_EQ(at[size_t(b)].row, e.row) << "block " << b;
    }
    // The length: orders 0 1 0 (7 rows of 2 ticks), then 1 0 (5 rows) again.
    const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, 0, {}, {}};
    xmtest::SongPtr song = xmtest::load_song(def);
    EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &reduced), 7 * 2 * TICK);
    EXPECT_EQ(xmr_song_loop_frames_with(song.get(), &reduced), 5 * 2 * TICK);
}

// --- Row processing: latching, portamento rows, keymaps ---

TEST(ReducedRows, TonePortamentoSlidesAndLandsWithoutRestarting) {
    // Row 1 slides toward its note at 4 x the parameter per tick after the
    // first; row 2 (300) goes on at the remembered speed. Neither row starts
    // the sample again.
    struct Case {
        uint8_t target_note, param;
        int32_t period[12];  // ticks of rows 1 and 2
    } cases[] = {
        {C4 + 12, 0x10, {4608, 4544, 4480, 4416, 4352, 4288, 4288, 4224, 4160, 4096, 4032, 3968}},
        {C4 + 12, 0x01, {4608, 4604, 4600, 4596, 4592, 4588, 4588, 4584, 4580, 4576, 4572, 4568}},
        {C4 + 12, 0xFF, {4608, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840}},
        {C4 - 1, 0x08, {4608, 4640, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672}},
        {C4 - 1, 0x09, {4608, 4644, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672}},
    };
    for (const Case& c : cases) {
        const XmSong def =
            song_of({rows_of({{C4, 1}, {c.target_note, 0, 0, 3, c.param}, {0, 0, 0, 3, 0}})}, {instrument()});
        const std::vector<Heard> heard = xmtest::listen(def, 18);
        std::vector<int32_t> periods(6, 4608);
        periods.insert(periods.end(), c.period, c.period + 12);
        EXPECT_EQ(pitches(heard), linear_pitches(periods)) << "note " << int(c.target_note) << " 3" << int(c.param);
        EXPECT_EQ(restarts(heard), only_first_restarts(18)) << "note " << int(c.target_note);
    }
    // With the Amiga table the slide runs on periods too. Note 2 starts at
    // 24404 (13.375 x 2^(130 x 1/12) with the single-precision 1/12; the
    // exact twelfth gives 24403) and falls by 1020 a tick to C4's 1712:
    // each period of the way is heard.
    const XmSong amiga = song_of({rows_of({{3, 1}, {C4, 0, 0, 3, 0xFF}})}, {instrument()}, 31, false);
    std::vector<int32_t> want(31, amiga_hz(24404));
    for (int k = 0; k < 31; ++k) want.push_back(amiga_hz(std::max(24404 - 1020 * k, 1712)));
    const std::vector<Heard> heard = xmtest::listen(amiga, 62);
    EXPECT_EQ(pitches(heard), want);
    EXPECT_EQ(restarts(heard), only_first_restarts(62));
}

TEST(ReducedRows, VolumeColumnAndEffectPortamentoBothStep) {
    // F1 would slide at 16; the effect's non-zero parameter comes after it
    // and sets 2. Both the column and the effect step each tick: 2 x 8.
    const XmSong def = song_of({rows_of({{C4, 1}, {C4 + 12, 0, 0xF1, 3, 0x02}})}, {instrument()});
    const std::vector<Heard> heard = xmtest::listen(def, 12);
    EXPECT_EQ(pitches(heard),
              linear_pitches({4608, 4608, 4608, 4608, 4608, 4608, 4608, 4592, 4576, 4560, 4544, 4528}));
    EXPECT_EQ(restarts(heard), only_first_restarts(12));
}

TEST(ReducedRows, LatchingAndInstrumentResets) {
    // Instrument 1: volume 40, panning 60 for every note but C5, which plays
    // a second sample (volume 10, panning 30). Instrument 2: volume 20,
    // panning 200, relative note +12, finetune -3. Speed 1: a row a tick.
    XmInstrument first = instrument(tone(40, 60));
    first.samples.push_back(tone(10, 30));
    first.note_sample[C4 + 12 - 1] = 1;
    struct Row {
        Cell cell;
        int32_t volume, pan, period;
        bool restarted;
    } rows[] = {
        {{C4, 1}, 40, 60, 4608, true},
        // A portamento row latches neither its instrument nor its note: the
        // reset comes from the sample C4 selects in instrument 1, not C5's.
        {{C4 + 12, 2, 0, 3, 0x10}, 40, 60, 4608, false},
        // An instrument alone is latched and resets, without a new note.
        {{0, 2}, 20, 200, 4608, false},
        // A note alone plays the latched instrument 2: 7680 - 64 x 60 + 1
        // (finetune -3 halves to -1, toward zero).
        {{C4, 0}, 20, 200, 7681 - 64 * 60, true},
        // The volume column's set volume comes after the reset.
        {{C4, 1, 0x30}, 32, 60, 4608, true},
    };
    std::vector<Cell> cells;
    for (const Row& r : rows) cells.push_back(r.cell);
    cells.push_back({C4, 9});  // beyond the instruments: nothing to play
    const XmSong def = song_of({rows_of(cells)}, {first, instrument(tone(20, 200, 12, -3))}, 1);
    const std::vector<Heard> heard = xmtest::listen(def, 6);
    for (size_t r = 0; r < std::size(rows); ++r) {
        const Heard want = sides(loudness(rows[r].volume), rows[r].pan);
        EXPECT_EQ(heard[r].left, want.left) << "row " << r;
        EXPECT_EQ(heard[r].right, want.right) << "row " << r;
        EXPECT_EQ(heard[r].hz, linear_hz(rows[r].period)) << "row " << r;
        EXPECT_EQ(heard[r].restarted, rows[r].restarted) << "row " << r;
    }
    EXPECT_EQ(heard[5].left + heard[5].right, 0);
}

TEST(ReducedRows, NotesOutsideTheKeymapPlayNothing) {
    // Volume 50, panning 100. The keymap sends C4 to slot 20 and C4 + 3 to
    // slot 200, where the instrument has no sample, and C#4 to slot 3, which
    // it does not fill; notes from 98 up lie past the keymap.
    XmInstrument ins = instrument(tone(50, 100));
    ins.note_sample[C4 - 1] = 20;
    ins.note_sample[C4] = 3;
    ins.note_sample[C4 + 2] = 200;
    const Heard sounding = sides(loudness(50), 100);
    struct Case {
        uint8_t note;
        bool plays;
    } cases[] = {{C4 + 2, true}, {C4, false}, {C4 + 1, false}, {C4 + 3, false}, {98, false}, {120, false}};
    for (const Case& c : cases) {
        const std::vector<Heard> heard = xmtest::listen(song_of({rows_of({{c.note, 1}})}, {ins}), 1);
        EXPECT_EQ(heard[0].left, c.plays ? sounding.left : 0) << "note " << int(c.note);
        EXPECT_EQ(heard[0].right, c.plays ? sounding.right : 0) << "note " << int(c.note);
        if (c.plays) {
            EXPECT_EQ(heard[0].hz, linear_hz(7680 - 64 * 50)) << "note " << int(c.note);
        }
    }
}

TEST(ReducedRows, RealNoteWrapsModulo256) {
    // Note 1 with relative note -12 is note 244, period 7680 - 64 x 244,
    // far above the highest frequency played; read as -12 it would be 261 Hz.
    const XmSong def = song_of({rows_of({{1, 1}})}, {instrument(tone(64, 0, -12))});
    EXPECT_EQ(linear_hz(7680 - 64 * 244), HIGHEST_HZ);
    EXPECT_EQ(xmtest::listen(def, 1)[0].hz, HIGHEST_HZ);
}

TEST(ReducedRows, ANoteBeforeAnyInstrumentIsSilent) {
    // Instrument 0 is latched from the start, but only a cell's instrument
    // resets the channel: without one the fadeout stays at 0.
    for (const uint8_t number : {0, 1}) {
        const std::vector<Heard> heard =
            xmtest::listen(song_of({rows_of({{C4, number, 0x40}})}, {instrument()}), 2);
        EXPECT_EQ(lefts(heard), std::vector<int32_t>(2, number ? loudness(48) : 0)) << "instrument " << int(number);
    }
}

TEST(ReducedRows, AnInstrumentAloneRestartsTheVolumeSide) {
    // Volume 48; envelope (0,64) (3,16) (6,16); fadeout 4096, 8192 a tick
    // once released. Row 1 releases the note and slides the volume down by 2;
    // row 2's instrument alone restores the volume, restarts the envelope,
    // takes back the release and the fadeout, and keeps the slide's memory
    // for its A00. Speed 3.
    XmInstrument ins = instrument(tone(48));
    ins.vol_env[0] = {0, 64};
    ins.vol_env[1] = {3, 16};
    ins.vol_env[2] = {6, 16};
    ins.vol_points = 3;
    ins.vol_type = ENV_ON;
    ins.fadeout = 4096;
    const XmSong def = song_of({rows_of({{C4, 1}, {KEY_OFF, 0, 0, 0xA, 0x02}, {0, 1, 0, 0xA, 0x00}})}, {ins}, 3);
    struct Tick {
        int32_t volume, envelope, fadeout;
    } ticks[] = {
        {48, 64, 65536}, {48, 48, 65536}, {48, 32, 65536},
        {48, 16, 57344}, {46, 16, 49152}, {44, 16, 40960},
        {48, 64, 65536}, {46, 48, 65536}, {44, 32, 65536},
    };
    std::vector<int32_t> want;
    for (const Tick& t : ticks) want.push_back(loudness(t.volume, t.envelope, t.fadeout));
    const std::vector<Heard> heard = xmtest::listen(def, 9);
    EXPECT_EQ(lefts(heard), want);
    EXPECT_EQ(restarts(heard), only_first_restarts(9));
}

TEST(ReducedRows, AnInstrumentAloneKeepsThePitchAndItsMemories) {
    // Speed 3. The instrument alone on row 2 starts nothing and keeps the
    // period, the portamento's speed and target, and the vibrato's speed and
    // depth; it restarts the vibrato's position.
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::vector<int32_t> period, offset;  // per tick
    } cases[] = {
        {"portamento", {{C4, 1}, {C4 + 12, 0, 0, 3, 0x10}, {0, 1, 0, 3, 0}},
         {4608, 4608, 4608, 4608, 4544, 4480, 4480, 4416, 4352}, std::vector<int32_t>(9, 0)},
        // Speed 4, depth 8: offsets -(8 x |sin| x 256 >> 5), to multiples of 4.
        {"vibrato", {{C4, 1, 0, 4, 0x48}, {0, 0, 0, 4, 0}, {0, 1, 0, 4, 0}},
         std::vector<int32_t>(9, 4608), {0, 0, -24, -44, -44, -56, 0, 0, -24}},
    };
    for (const Case& c : cases) {
        const std::vector<Heard> heard = xmtest::listen(song_of({rows_of(c.cells)}, {instrument()}, 3), 9);
        std::vector<int32_t> want;
        for (size_t t = 0; t < 9; ++t) want.push_back(linear_hz(c.period[t], c.offset[t]));
        EXPECT_EQ(pitches(heard), want) << c.what;
        EXPECT_EQ(restarts(heard), only_first_restarts(9)) << c.what;
    }
}

// --- The volume column ---

TEST(ReducedVolumeColumn, LoudnessCommandsOnTheirRowAndTheTicksAfter) {
    // Row 0 plays the sample at its volume and panning; row 1 holds the
    // command. Speed 3: the row tick and two more. Set volume, set panning
    // and the row-tick slides 8x and 9x act once; 6x, 7x and the panning
    // slides Dx and Ex on every tick; the channel's volume stays within
    // 0..64, its panning not (only what is heard is held to 0..255).
    struct Case {
        uint8_t byte;
        uint8_t volume, pan;                 // before
        int32_t volume_after[3], pan_after[3];
    } cases[] = {
        {0x10, 30, 100, {0, 0, 0}, {100, 100, 100}},
        {0x50, 30, 100, {64, 64, 64}, {100, 100, 100}},
        {0x05, 30, 100, {30, 30, 30}, {100, 100, 100}},  // below 0x10: nothing
        {0x51, 30, 100, {30, 30, 30}, {100, 100, 100}},  // above 0x50: nothing
        {0x62, 30, 100, {28, 26, 24}, {100, 100, 100}},
        {0x63, 2, 100, {0, 0, 0}, {100, 100, 100}},
        {0x72, 30, 100, {32, 34, 36}, {100, 100, 100}},
        {0x7F, 60, 100, {64, 64, 64}, {100, 100, 100}},
        {0x83, 10, 100, {7, 7, 7}, {100, 100, 100}},
        {0x93, 10, 100, {13, 13, 13}, {100, 100, 100}},
        {0xC8, 30, 100, {30, 30, 30}, {128, 128, 128}},
        {0xCF, 30, 100, {30, 30, 30}, {240, 240, 240}},
        {0xD3, 30, 1, {30, 30, 30}, {-2, -5, -8}},
        {0xE5, 30, 253, {30, 30, 30}, {258, 263, 268}},
    };
    for (const Case& c : cases) {
        const XmSong def = song_of({rows_of({{C4, 1}, {0, 0, c.byte}})}, {instrument(tone(c.volume, c.pan))}, 3);
        const std::vector<Heard> heard = xmtest::listen(def, 6);
        for (int t = 0; t < 3; ++t) {
            const Heard want = sides(loudness(c.volume_after[t]), c.pan_after[t]);
            EXPECT_EQ(heard[size_t(3 + t)].left, want.left) << std::hex << int(c.byte) << " tick " << t;
            EXPECT_EQ(heard[size_t(3 + t)].right, want.right) << std::hex << int(c.byte) << " tick " << t;
        }
    }
}

TEST(ReducedVolumeColumn, PitchCommandsOnTheirRowAndTheTicksAfter) {
    // Speed 3. Fx slides toward the cell's note at 16 x its speed (F0: at
    // the remembered speed) on the ticks after the first, and never starts
    // the note. Only a 3xx or 5xy row leaves the period alone on its row
    // tick, though: beside any other effect the note's period is taken at
    // once. Ax and Bx set the vibrato's speed and depth, 0 included, and Bx
    // vibrates on the ticks after the first.
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::vector<int32_t> period, offset;  // rows 1 and 2
    } cases[] = {
        // The column and the effect both step on row 1: 2 x 64.
        {"F1 beside 300, then F0", {{C4, 1}, {C4 + 12, 0, 0xF1, 3, 0}, {0, 0, 0xF0}},
         {4608, 4480, 4352, 4352, 4288, 4224}, std::vector<int32_t>(6, 0)},
        {"F4 alone jumps to its note", {{C4, 1}, {C4 + 12, 0, 0xF4}, {0, 0, 0xF0}},
         std::vector<int32_t>(6, 3840), std::vector<int32_t>(6, 0)},
        // Speed 5 from A5, depth 4 from B4: the position moves 0, 5, 10.
        {"A5 then B4", {{C4, 1}, {0, 0, 0xA5}, {0, 0, 0xB4}},
         std::vector<int32_t>(6, 4608), {0, 0, 0, 0, 0, -12}},
        {"A0 stops the position", {{C4, 1, 0xA5}, {0, 0, 0xA0}, {0, 0, 0xB4}},
         std::vector<int32_t>(6, 4608), std::vector<int32_t>(6, 0)},
        // 4xy with y = 0 keeps the depth, which B0 has set to 0.
        {"B0 clears the depth", {{C4, 1, 0, 4, 0x48}, {0, 0, 0xB0}, {0, 0, 0, 4, 0x40}},
         std::vector<int32_t>(6, 4608), std::vector<int32_t>(6, 0)},
    };
    for (const Case& c : cases) {
        const std::vector<Heard> heard = xmtest::listen(song_of({rows_of(c.cells)}, {instrument()}, 3), 9);
        std::vector<int32_t> want;
        for (size_t t = 0; t < 6; ++t) want.push_back(linear_hz(c.period[t], c.offset[t]));
        const std::vector<int32_t> heard_hz = pitches(heard);
        EXPECT_EQ(std::vector<int32_t>(heard_hz.begin() + 3, heard_hz.end()), want) << c.what;
        EXPECT_EQ(restarts(heard), only_first_restarts(9)) << c.what;
    }
}

// --- Key-off, envelopes, fadeout ---

TEST(ReducedEnvelopes, KeyOff) {
    // Speed 2; the release on row 1; fadeout 300 in the file, 600 a tick. The
    // envelope, where there is one, holds at its sustain point 0 (64) until
    // released, then falls toward (4, 48) from the release's own row tick
    // on. Without one the note falls silent on that row tick. K with a note
    // and an instrument starts the note and releases it at once.
    struct Case {
        const char* what;
        bool envelope;
        Cell row1;
        int32_t envelope_level[4];  // row 1 ticks 0 and 1, row 2 ticks 0 and 1
        bool row1_restarts;
    } cases[] = {
        {"key-off note", false, Cell{KEY_OFF}, {0, 0, 0, 0}, false},
        {"key-off note, envelope", true, Cell{KEY_OFF}, {64, 60, 56, 52}, false},
        {"K33 with note and instrument", false, Cell{C4, 1, 0, 0x14, 0x33}, {0, 0, 0, 0}, true},
        {"K00 with note and instrument, envelope", true, Cell{C4, 1, 0, 0x14, 0}, {64, 60, 56, 52}, true},
    };
    const int32_t fadeout[4] = {64936, 64336, 63736, 63136};
    for (const Case& c : cases) {
        XmInstrument ins = instrument();
        ins.fadeout = 300;
        if (c.envelope) {
            ins.vol_env[0] = {0, 64};
            ins.vol_env[1] = {4, 48};
            ins.vol_env[2] = {20, 0};
            ins.vol_points = 3;
            ins.vol_sustain = 0;
            ins.vol_type = ENV_ON | ENV_SUSTAIN;
        }
        const std::vector<Heard> heard = xmtest::listen(song_of({rows_of({{C4, 1}, c.row1}, 3)}, {ins}, 2), 6);
        std::vector<int32_t> want = {loudness(64), loudness(64)};
        for (int t = 0; t < 4; ++t) want.push_back(loudness(64, c.envelope_level[t], fadeout[t]));
        EXPECT_EQ(lefts(heard), want) << c.what;
        if (c.envelope) {
            EXPECT_EQ(heard[2].restarted, c.row1_restarts) << c.what;
        }
    }
}

struct EnvelopeCase {
    const char* what;
    std::vector<xmtest::EnvPoint> points;
    uint8_t num_points, flags, sustain, loop_start, loop_end;
    int key_off_at;  // tick, -1 never
    std::vector<int32_t> level;
};

TEST(ReducedEnvelopes, VolumeEnvelopeTickByTick) {
    // Speed 1, so each tick is a row's: the note on row 0 (with K00 when the
    // release comes at once), a key-off note on the row of the release.
    const std::vector<xmtest::EnvPoint> loop3 = {{0, 0}, {4, 64}, {8, 0}};
    std::vector<xmtest::EnvPoint> twelve;
    for (uint16_t i = 0; i < 12; ++i) twelve.push_back({i, uint16_t(64 - 4 * i)});
    const EnvelopeCase cases[] = {
        {"falling", {{0, 64}, {3, 0}}, 2, 0, 0, 0, 0, -1, {64, 42, 21, 0, 0, 0}},
        {"rising", {{0, 0}, {3, 64}}, 2, 0, 0, 0, 0, -1, {0, 21, 42, 64, 64}},
        {"small steps", {{0, 10}, {4, 0}}, 2, 0, 0, 0, 0, -1, {10, 7, 5, 2, 0, 0}},
        {"sustain, then key-off", {{0, 64}, {10, 32}, {20, 0}}, 3, ENV_SUSTAIN, 1, 0, 0, 15,
         {64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32, 32, 32, 32, 32, 32, 28, 25, 22, 19, 16, 12, 9,
          6, 3, 0, 0, 0}},
        {"sustain already released", {{0, 64}, {10, 32}, {20, 0}}, 3, ENV_SUSTAIN, 1, 0, 0, 0,
         {64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32, 28, 25}},
        {"loop 0 to 2", loop3, 3, ENV_LOOP, 0, 0, 2, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0, 16, 32, 48, 64, 48, 32, 16, 0, 16}},
        {"loop start equals end", loop3, 3, ENV_LOOP, 0, 1, 1, -1, {0, 16, 32, 48, 64, 48, 32, 16, 0, 0}},
        {"sustain inside a loop holds", loop3, 3, ENV_LOOP | ENV_SUSTAIN, 1, 0, 2, -1,
         {0, 16, 32, 48, 64, 64, 64}},
        {"two points at one tick", {{0, 64}, {2, 32}, {2, 0}}, 3, 0, 0, 0, 0, -1, {64, 48, 32, 32, 32, 32}},
        // Not from a valid file: the level never leaves 0..64 and no point
        // beyond the 12 is read (the panning envelope's, which follow, hold
        // (999, 9)).
        {"ticks going backwards", {{0, 64}, {4, 0}, {2, 64}}, 3, 0, 0, 0, 0, -1, {64, 48, 32, 16, 0, 0, 0, 0}},
        {"levels above 64", {{0, 100}, {2, 300}}, 2, 0, 0, 0, 0, -1, {64, 64, 64, 64}},
        {"14 points in use, 12 exist", twelve, 14, 0, 0, 0, 0, -1,
         {64, 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 20, 20}},
        {"loop start beyond the points", loop3, 3, ENV_LOOP, 0, 5, 2, -1, {0, 16, 32, 48, 64, 48, 32, 16, 0, 0}},
        {"loop start beyond all 12 points", loop3, 3, ENV_LOOP, 0, 200, 2, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0, 0}},
        {"sustain point beyond the points", loop3, 3, ENV_SUSTAIN, 40, 0, 0, -1, {0, 16, 32, 48, 64, 48, 32, 16, 0}},
    };
    for (const EnvelopeCase& c : cases) {
        XmInstrument ins = instrument();
        for (size_t i = 0; i < c.points.size(); ++i) ins.vol_env[i] = c.points[i];
        for (xmtest::EnvPoint& p : ins.pan_env) p = {999, 9};
        ins.vol_points = c.num_points;
        ins.vol_type = uint8_t(ENV_ON | c.flags);
        ins.vol_sustain = c.sustain;
        ins.vol_loop_start = c.loop_start;
        ins.vol_loop_end = c.loop_end;
        const int ticks = int(c.level.size());
        Grid g(ticks, 1);
        g.at(0, 0) = c.key_off_at == 0 ? Cell{C4, 1, 0, 0x14, 0} : Cell{C4, 1};
        if (c.key_off_at > 0) g.at(c.key_off_at, 0) = Cell{KEY_OFF};
        std::vector<int32_t> want;
        for (int32_t level : c.level) want.push_back(loudness(64, level));
        EXPECT_EQ(lefts(xmtest::listen(song_of({g}, {ins}, 1), ticks)), want) << c.what;
    }
}

TEST(ReducedEnvelopes, ValueSurvivesTheResetUntilASegmentStarts) {
    // Instrument 1 falls from (0, 60) toward (10, 40), 2 a tick; on row 5
    // instrument 2 takes over, whose first point lies at tick 2. Until then
    // the level stays where the previous note left it (52): the reset clears
    // the step but not the level. Speed 1.
    XmInstrument falling = instrument(), late = instrument();
    falling.vol_env[0] = {0, 60};
    falling.vol_env[1] = {10, 40};
    late.vol_env[0] = {2, 40};
    late.vol_env[1] = {6, 0};
    for (XmInstrument* ins : {&falling, &late}) {
        ins->vol_points = 2;
        ins->vol_type = ENV_ON;
    }
    Grid g(10, 1);
    g.at(0, 0) = Cell{C4, 1};
    g.at(5, 0) = Cell{C4, 2};
    std::vector<int32_t> want;
    for (int32_t level : {60, 58, 56, 54, 52, 52, 52, 40, 30, 20}) want.push_back(loudness(64, level));
    EXPECT_EQ(lefts(xmtest::listen(song_of({g}, {falling, late}, 1), 10)), want);
}

TEST(ReducedEnvelopes, FadeoutCountsDownToZero) {
    // A flat envelope keeps the released note sounding; the fadeout, twice
    // the file's value, comes off 65536 on each tick from the key-off's row
    // tick on and stops at 0. Speed 1, the release on row 1. A sample volume
    // above 64, which files may hold, makes the last steps audible.
    struct Case {
        uint16_t fadeout;
        uint8_t volume;
        int ticks;
    } cases[] = {{300, 64, 115}, {300, 192, 115}, {0, 64, 50}, {32767, 64, 6}, {32767, 192, 6}};
    for (const Case& c : cases) {
        XmInstrument ins = instrument(tone(c.volume));
        ins.vol_env[0] = {0, 64};
        ins.vol_env[1] = {1, 64};
        ins.vol_points = 2;
        ins.vol_type = ENV_ON;
        ins.fadeout = c.fadeout;
        std::vector<int32_t> want;
        for (int t = 0; t < c.ticks; ++t)
            want.push_back(loudness(c.volume, 64, std::max(0, 65536 - 2 * c.fadeout * t)));
        EXPECT_EQ(lefts(xmtest::listen(song_of({rows_of({{C4, 1}, {KEY_OFF}}, c.ticks)}, {ins}, 1), c.ticks)), want)
            << c.fadeout << " at volume " << int(c.volume);
    }
}

// --- Tick effects ---

TEST(ReducedEffects, ArpeggioOverSixTicks) {
    // Ticks 0, 3: the note; 1, 4: x semitones up; 2, 5: y up. With the
    // Amiga table the offset is the difference of the two notes' periods.
    struct Case {
        bool linear;
        uint8_t param;
        std::vector<int32_t> hz;
    } cases[] = {
        {true, 0x37, vibrato_pitches(4608, {0, 192, 448, 0, 192, 448})},
        {false, 0x37, {amiga_hz(1712), amiga_hz(1440), amiga_hz(1143), amiga_hz(1712), amiga_hz(1440), amiga_hz(1143)}},
        {true, 0x00, std::vector<int32_t>(6, linear_hz(4608))},
        {true, 0x0C, vibrato_pitches(4608, {0, 0, 768, 0, 0, 768})},
    };
    for (const Case& c : cases) {
        const XmSong def = song_of({rows_of({{C4, 1, 0, 0, c.param}})}, {instrument()}, 6, c.linear);
        EXPECT_EQ(pitches(xmtest::listen(def, 6)), c.hz) << (c.linear ? "linear " : "Amiga ") << int(c.param);
    }
}

TEST(ReducedEffects, ArpeggioOverAVolumeColumnVibrato) {
    // Row 0 sets the vibrato speed to 8; row 1 has B8 and arpeggio 037. On
    // ticks 0 modulo 3 the vibrato's offset remains; on the others the
    // arpeggio, applied after the column, replaces it.
    const XmSong def = song_of({rows_of({{C4, 1, 0xA8}, {0, 0, 0xB8, 0, 0x37}})}, {instrument()});
    const std::vector<int32_t> heard = pitches(xmtest::listen(def, 12));
    EXPECT_EQ(std::vector<int32_t>(heard.begin() + 6, heard.end()),
              vibrato_pitches(4608, {0, 192, 448, -64, 192, 448}));
}

TEST(ReducedEffects, VibratoPositionsAndOffsets) {
    // Speed 4, depth 8 from 448, kept by 400. Row ticks take the offset at
    // the position without moving it; the other ticks take it, then move.
    // With B8 in the volume column as well the position moves twice a tick
    // and the effect's offset wins. One sign rule serves both tables, so the
    // first bend goes down with the linear table and up with the Amiga one.
    const std::vector<int32_t> plain = {0, 0, -24, -44, -56, -64, -56, -56, -44, -24, 0, 24};
    const std::vector<int32_t> doubled = {0, -24, -56, -56, -24, 24, 44, 56, 56, 24, -24, -56};
    for (const bool linear : {true, false}) {
        for (const uint8_t column : {0x00, 0xB8}) {
            const XmSong def =
                song_of({rows_of({{C4, 1, column, 4, 0x48}, {0, 0, column, 4, 0x00}})}, {instrument()}, 6, linear);
            EXPECT_EQ(pitches(xmtest::listen(def, 12)),
                      vibrato_pitches(linear ? 4608 : 1712, column ? doubled : plain, linear))
                << (linear ? "linear" : "Amiga") << " column " << std::hex << int(column);
        }
    }
}

TEST(ReducedEffects, VibratoAtEverySpeedAndDepth) {
    // The position runs from -32 to 31, moving by the speed on each tick but
    // a row's first; the offset is depth x |sin(2 pi position / 64)| x 256
    // (rounded) >> 5, down to a multiple of 4, lowering the pitch for
    // positions 0..31 with the linear table. Three rows at speed 31, the
    // later ones 400.
    auto magnitude = [](int32_t p) {
        return int32_t(std::lrint(std::fabs(std::sin(2 * p * std::numbers::pi / 64) * 256)));
    };
    for (const int32_t speed : {1, 15}) {
        for (int32_t depth = 1; depth <= 15; ++depth) {
            const XmSong def = song_of(
                {rows_of({{C4, 1, 0, 4, uint8_t(speed << 4 | depth)}, {0, 0, 0, 4, 0}, {0, 0, 0, 4, 0}})},
                {instrument()}, 31);
            std::vector<int32_t> offsets;
            int32_t pos = 0;
            for (int t = 0; t < 93; ++t) {
                const int32_t d = ((depth * magnitude(pos)) >> 5) & ~3;
                offsets.push_back(pos >= 0 ? -d : d);
                if (t % 31 != 0) pos = pos + speed > 31 ? pos + speed - 64 : pos + speed;
            }
            EXPECT_EQ(pitches(xmtest::listen(def, 93)), vibrato_pitches(4608, offsets))
                << "speed " << speed << " depth " << depth;
        }
    }
}

TEST(ReducedEffects, VolumeSlidesPerTick) {
    // Speed 6; row 0 has the note (the sample's volume in the case) and the
    // case's command, row 1 the second command.
    struct Case {
        const char* what;
        uint8_t sample_volume;
        Cell row0, row1;
        std::vector<int32_t> volume;
    } cases[] = {
        {"6x slides on every tick", 64, Cell{C4, 1, 0x62}, Cell{}, {62, 60, 58, 56, 54, 52, 52, 52, 52, 52, 52, 52}},
        {"8x only on the row tick", 64, Cell{C4, 1, 0x82}, Cell{0, 0, 0x92},
         {62, 62, 62, 62, 62, 62, 64, 64, 64, 64, 64, 64}},
        {"7x stops at 64", 50, Cell{C4, 1, 0x75}, Cell{0, 0, 0x10}, {55, 60, 64, 64, 64, 64, 0, 0, 0, 0, 0, 0}},
        {"A23: the high nibble wins", 50, Cell{C4, 1, 0, 0xA, 0x23}, Cell{0, 0, 0, 0xA, 0x00},
         {50, 52, 54, 56, 58, 60, 60, 62, 64, 64, 64, 64}},
        {"A04 then A00 keeps sliding down", 20, Cell{C4, 1, 0, 0xA, 0x04}, Cell{0, 0, 0, 0xA, 0},
         {20, 16, 12, 8, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"A with no memory", 30, Cell{C4, 1, 0, 0xA, 0}, Cell{}, {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
        {"7x before A: the column slides first", 2, Cell{C4, 1, 0x7F, 0xA, 0x04}, Cell{},
         {17, 28, 39, 50, 60, 60, 60, 60, 60, 60, 60, 60}},
    };
    for (const Case& c : cases) {
        const XmSong def = song_of({rows_of({c.row0, c.row1})}, {instrument(tone(c.sample_volume))});
        EXPECT_EQ(lefts(xmtest::listen(def, 12)), loudness_of(c.volume)) << c.what;
    }
}

TEST(ReducedEffects, PanningSlidesRunPastTheEnds) {
    // The channel's panning slides on past 0 and 255 and comes back from
    // there; only what is heard is held to 0..255, also when a row changes
    // the volume alone while the panning lies outside. Speed 3.
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::vector<int32_t> volume, pan;  // per tick
    } cases[] = {
        {"above 255", {{C4, 1, 0xCF}, {0, 0, 0xEF}, {0, 0, 0x30}, {0, 0, 0xDF}, {0, 0, 0xDF}},
         {64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 32, 32, 32},
         {240, 240, 240, 255, 270, 285, 285, 285, 285, 270, 255, 240, 225, 210, 195}},
        {"below 0", {{C4, 1, 0xC0}, {0, 0, 0xDF}, {0, 0, 0x30}, {0, 0, 0xEF}, {0, 0, 0xEF}},
         {64, 64, 64, 64, 64, 64, 32, 32, 32, 32, 32, 32, 32, 32, 32},
         {0, 0, 0, -15, -30, -45, -45, -45, -45, -30, -15, 0, 15, 30, 45}},
    };
    for (const Case& c : cases) {
        const std::vector<Heard> heard = xmtest::listen(song_of({rows_of(c.cells)}, {instrument()}, 3), 15);
        std::vector<int32_t> left, right;
        for (size_t t = 0; t < 15; ++t) {
            left.push_back(sides(loudness(c.volume[t]), c.pan[t]).left);
            right.push_back(sides(loudness(c.volume[t]), c.pan[t]).right);
        }
        EXPECT_EQ(lefts(heard), left) << c.what;
        EXPECT_EQ(rights(heard), right) << c.what;
    }
}

TEST(ReducedEffects, PortamentoWithVolumeSlide) {
    // 5xy keeps the portamento's speed from the earlier 3xx (0x10: 64 a
    // tick), takes a new target from its note without starting it, and
    // slides the volume by xy, which A00 remembers. Speed 3, volume 40.
    const XmSong def = song_of(
        {rows_of({{C4, 1}, {0, 0, 0, 3, 0x10}, {C4 - 12, 0, 0, 5, 0x03}, {0, 0, 0, 3, 0}, {0, 0, 0, 0xA, 0}})},
        {instrument(tone(40))}, 3);
    const std::vector<int32_t> period = {4608, 4608, 4608, 4608, 4608, 4608, 4608, 4672,
                                         4736, 4736, 4800, 4864, 4864, 4864, 4864};
    const std::vector<int32_t> volume = {40, 40, 40, 40, 40, 40, 40, 37, 34, 34, 34, 34, 34, 31, 28};
    const std::vector<Heard> heard = xmtest::listen(def, 15);
    EXPECT_EQ(pitches(heard), linear_pitches(period));
    EXPECT_EQ(lefts(heard), loudness_of(volume));
    EXPECT_EQ(restarts(heard), only_first_restarts(15));
}

// --- Auto-vibrato ---

TEST(ReducedAutoVibrato, RunsOnRowTicksAndTheOthers) {
    // Square, depth 15, sweep 4, rate 0: 64 x 15 x (ticks so far, up to 4) /
    // 4 >> 6. A note without an instrument (row 1) starts the sample again
    // but not the sweep; an instrument alone (row 2) restarts the sweep.
    XmInstrument ins = instrument();
    ins.vib_type = 1;
    ins.vib_depth = 15;
    ins.vib_sweep = 4;
    const XmSong def = song_of({rows_of({{C4, 1}, {C4}, {0, 1}})}, {ins}, 3);
    const std::vector<Heard> heard = xmtest::listen(def, 9);
    EXPECT_EQ(pitches(heard), vibrato_pitches(4608, {0, 3, 7, 11, 15, 15, 0, 3, 7}));
    EXPECT_EQ(restarts(heard), std::vector<bool>({true, false, false, true, false, false, false, false, false}));
}

TEST(ReducedAutoVibrato, WaveformsSweepAndRate) {
    // The offset is waveform x depth (x ticks so far / sweep while they are
    // fewer), >> 6: small negative values floor to -1. The position moves by
    // the rate each tick, from 0.
    struct Case {
        const char* what;
        uint8_t type, depth, sweep, rate;
        std::vector<int32_t> offset;
    } cases[] = {
        {"square with sweep", 1, 15, 4, 0, {0, 3, 7, 11, 15, 15}},
        {"sine, depth 1", 0, 1, 0, 129, {0, -1, 0, -1, 0, -1}},  // positions 0, 129, 2, 131, ...
        {"sine with sweep", 0, 8, 2, 32, {0, 2, 8, 5, 0, -6}},
        {"ramp down", 2, 4, 0, 64, {0, -2, 4, 2, 0, -2}},
        {"ramp up", 3, 4, 0, 64, {0, 2, 4, -2, 0, 2}},
        {"no such waveform", 4, 15, 0, 64, {0, 0, 0, 0, 0, 0}},
        {"depth 0", 1, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        XmInstrument ins = instrument();
        ins.vib_type = c.type;
        ins.vib_depth = c.depth;
        ins.vib_sweep = c.sweep;
        ins.vib_rate = c.rate;
        EXPECT_EQ(pitches(xmtest::listen(song_of({rows_of({{C4, 1}})}, {ins}), 6)), vibrato_pitches(4608, c.offset))
            << c.what;
    }
}

TEST(ReducedAutoVibrato, EveryWaveformPosition) {
    // Depth 64 without sweep adds the waveform's value itself; rate 1 visits
    // each of the 256 positions in turn. Sine: 64 sin(pi p / 128), rounded.
    // Square: 64, then -64 from 128. Ramp down: minus half the position,
    // down to -64 at 127, then 64 at 128 falling back toward 0. Ramp up: half
    // the position, up to 64 at 128, then -64 at 129 rising toward 0. The
    // ramps round halves toward minus infinity.
    auto floor_half = [](int32_t n) { return int32_t(std::floor(n / 2.0)); };
    auto wave = [&](int type, int32_t p) -> int32_t {
        switch (type) {
        case 0: return int32_t(std::lrint(64 * std::sin(p * std::numbers::pi / 128)));
        case 1: return p < 128 ? 64 : -64;
        case 2: return p < 128 ? floor_half(-p) : floor_half(256 - p);
        default: return p <= 128 ? floor_half(p) : floor_half(p - 256);
        }
    };
    for (int type = 0; type < 4; ++type) {
        XmInstrument ins = instrument();
        ins.vib_type = uint8_t(type);
        ins.vib_depth = 64;
        ins.vib_rate = 1;
        std::vector<int32_t> offsets;
        for (int32_t p = 0; p < 256; ++p) offsets.push_back(wave(type, p));
        const XmSong def = song_of({rows_of({{C4, 1}}, 64)}, {ins});
        EXPECT_EQ(pitches(xmtest::listen(def, 256)), vibrato_pitches(4608, offsets)) << "waveform " << type;
    }
}

// --- Channel to voice: loudness and pitch ---

TEST(ReducedLoudness, VolumeEnvelopeAndPanningGiveEachSidesShare) {
    // Loudness = volume x envelope x fadeout x global volume x 255 / 2^35,
    // nearest, ties to even; each side takes its share of the panning,
    // truncated. Worked out by hand.
    struct Case {
        uint8_t volume, pan, envelope;
        int32_t left, right;
    } cases[] = {
        {64, 128, 64, 63, 64},    // 127.5: ties to even, 128
        {32, 128, 64, 31, 32},    // 63.75
        {1, 128, 64, 0, 1},       // 1.9921875
        {63, 128, 64, 62, 63},    // 125.5078125
        {192, 128, 64, 190, 191}, // 382.5: ties to even, down; a file's sample volume may exceed 64
        {64, 128, 32, 31, 32},    // 63.75
        {40, 128, 48, 29, 30},    // 59.765625
        {48, 200, 64, 20, 75},    // 95.625: 55 and 200 of 96 over 255
        {64, 0, 64, 128, 0},
        {64, 255, 64, 0, 128},
    };
    for (const Case& c : cases) {
        XmInstrument ins = instrument(tone(c.volume, c.pan));
        ins.vol_env[0] = {0, c.envelope};
        ins.vol_env[1] = {1, c.envelope};
        ins.vol_points = 2;
        ins.vol_type = ENV_ON;
        const Heard heard = xmtest::listen(song_of({rows_of({{C4, 1}})}, {ins}), 1)[0];
        EXPECT_EQ(heard.left, c.left) << int(c.volume) << " " << int(c.pan) << " " << int(c.envelope);
        EXPECT_EQ(heard.right, c.right) << int(c.volume) << " " << int(c.pan) << " " << int(c.envelope);
    }
}

struct PitchCase {
    const char* what;
    bool linear;
    std::vector<XmInstrument> instruments;
    std::vector<Cell> cells;
    int16_t speed;
    std::vector<int32_t> hz;  // per tick
    std::vector<bool> restarted = {};  // per tick, where it matters
};

XmInstrument auto_square(uint8_t depth) {
    XmInstrument ins = instrument();
    ins.vib_type = 1;
    ins.vib_depth = depth;
    ins.vib_rate = 128;  // positions 0, 128, 0, ...: +depth, -depth, ...
    return ins;
}

TEST(ReducedPitch, FrequenciesAtTheEdges) {
    // Frequencies worked out by hand from the tables. Square auto-vibratos
    // (rate 128) add +depth and -depth to the period offset on alternate ticks.
    const PitchCase cases[] = {
        {"C4", true, {instrument()}, {{C4, 1}}, 1, {8363}},
        {"C5", true, {instrument()}, {{C4 + 12, 1}}, 1, {16726}},
        // 768 x the single-precision 1/768 lies a little above 1, so
        // 8363 / 2 = 4181.5 comes out just below the half.
        {"C3", true, {instrument()}, {{C4 - 12, 1}}, 1, {4181}},
        {"offsets of 24", true, {auto_square(24)}, {{C4, 1}}, 2, {8546, 8184}},
        // Note 168: 8363 x 2^(7680 x the single-precision 1/768), not 2^10.
        {"note 168", true, {instrument(tone(64, 0, 73))}, {{96, 1}}, 1, {8563714}},
        {"note 180, above the highest step", true, {instrument(tone(64, 0, 85))}, {{96, 1}}, 1, {HIGHEST_HZ}},
        // Note 255 with finetune 127: period -8703. Arpeggio F0 adds 960 on
        // tick 1: 8363 x 2^(14271 / 768) lies between 2^31 and 2^32, and
        // its low 32 bits read negative: the 100 Hz floor.
        {"beyond 2^31", true, {instrument(tone(64, 0, -96, 127))}, {{96, 1, 0, 0, 0xF0}}, 3,
         {HIGHEST_HZ, 100, HIGHEST_HZ}},
        {"Amiga C4", false, {instrument()}, {{C4, 1}}, 1, {8362}},
        {"Amiga offsets of 24: a larger period is a lower pitch", false, {auto_square(24)}, {{C4, 1}}, 2,
         {8247, 8481}},
        // Note 95 has period 113; vibrato 4F reaches -120 at position 16:
        // 14317056 / (113 - 44), / (113 - 84), / (113 - 108), then a
        // negative period.
        {"Amiga vibrato through 0", false, {instrument()}, {{96, 1, 0, 4, 0x4F}}, 6,
         {126699, 126699, 207493, 493691, 2863411, 100}},
        {"Amiga period 1", false, {auto_square(112)}, {{96, 1}}, 2, {63631, HIGHEST_HZ}},
        // A period of 0 (note 120 linear, note 200 Amiga) leaves the step
        // alone, and only the step: the new note starts, on the voice the
        // last one handed over, at that one's pitch.
        {"period 0", true, {instrument(), instrument(tone(64, 0, 25))}, {{C4, 1}, {96, 2}}, 1, {8363, 8363},
         {true, true}},
        {"Amiga period 0", false, {instrument(), instrument(tone(64, 0, 105))}, {{C4, 1}, {96, 2}}, 1,
         {8362, 8362}, {true, true}},
    };
    for (const PitchCase& c : cases) {
        const XmSong def = song_of({rows_of(c.cells)}, c.instruments, c.speed, c.linear);
        const std::vector<Heard> heard = xmtest::listen(def, int(c.hz.size()));
        EXPECT_EQ(pitches(heard), c.hz) << c.what;
        if (!c.restarted.empty()) {
            EXPECT_EQ(restarts(heard), c.restarted) << c.what;
        }
    }
    // The rules the tables below use give the same.
    EXPECT_EQ(linear_hz(4608 - 7680), 8563714);
    EXPECT_EQ(linear_hz(5376), 4181);
    EXPECT_EQ(linear_hz(-8703, 960), 100);
    EXPECT_EQ(amiga_hz(113, -120), 100);
}

TEST(ReducedPitch, EveryNoteAndFinetuneOfTheLinearTable) {
    // Period 7680 - 64 x note - finetune / 2 for notes 0..255 (the relative
    // note reaches all of them) and each of the 128 halves of the finetune:
    // every period a note can start at. Instruments 1-3 play notes 0-95,
    // 96-191 and 192-255 (relative notes 0, 96 and -96). Speed 1, 255 BPM.
    // Period 0 keeps the step of the note before.
    for (int32_t half = -64; half < 64; ++half) {
        const int8_t finetune = int8_t(2 * half);
        Grid g(256, 1);
        std::vector<int32_t> want;
        for (int32_t note = 0; note < 256; ++note) {
            const uint8_t number = note < 96 ? 1 : note < 192 ? 2 : 3;
            const int32_t played = note < 96 ? note : note < 192 ? note - 96 : note - 160;
            g.at(note, 0) = Cell{uint8_t(played + 1), number};
            const int32_t period = 7680 - 64 * note - half;
            want.push_back(period == 0 ? want.back() : linear_hz(period));
        }
        const XmSong def = song_of({g},
                                   {instrument(tone(64, 0, 0, finetune)), instrument(tone(64, 0, 96, finetune)),
                                    instrument(tone(64, 0, -96, finetune))},
                                   1, true, 255);
        ASSERT_EQ(pitches(xmtest::listen(def, 256)), want) << "finetune " << int(finetune);
    }
}

TEST(ReducedPitch, AmigaPeriods) {
    // Note n's period is 13.375 x 2^((132 - n) / 12), rounded, with 1/12 in
    // single precision; a finetune moves it toward the next note's (below 0:
    // the previous note's; note 0: always the next's) by finetune / 128 of the
    // way, truncated. 14317056 / period Hz.
    struct Case {
        int32_t note, finetune, period;
    } cases[] = {
        {48, 0, 1712},   {48, 127, 1617}, {48, 64, 1664}, {48, -64, 1763}, {48, -128, 1814},
        {0, 0, 27392},   {0, -64, 28160}, {2, 0, 24404},  // the exact 1/12 would give 24403
        {51, 0, 1440},   {55, 0, 1143},   {95, 0, 113},
    };
    for (const Case& c : cases) {
        const XmSong def =
            song_of({rows_of({{uint8_t(c.note + 1), 1}})}, {instrument(tone(64, 0, 0, int8_t(c.finetune)))}, 1, false);
        EXPECT_EQ(xmtest::listen(def, 1)[0].hz, amiga_hz(c.period)) << c.note << " " << c.finetune;
    }
    // Every note at finetune 0 (notes 96 and up through the relative note).
    // From note 189 on the period rounds to 0, which keeps the step of the
    // note before.
    Grid g(256, 1);
    std::vector<int32_t> want;
    for (int32_t note = 0; note < 256; ++note) {
        g.at(note, 0) = Cell{uint8_t(note < 96 ? note + 1 : note < 192 ? note - 95 : note - 159),
                             uint8_t(note < 96 ? 1 : note < 192 ? 2 : 3)};
        const double x = double(132 - note) * double(1.0f / 12.0f);
        const int32_t period = int32_t(std::llrint(13.375 * pow2_reference(x)));
        want.push_back(period == 0 ? want.back() : amiga_hz(period));
    }
    const XmSong def = song_of(
        {g}, {instrument(tone(64, 0, 0)), instrument(tone(64, 0, 96)), instrument(tone(64, 0, -96))}, 1, false, 255);
    EXPECT_EQ(pitches(xmtest::listen(def, 256)), want);
}

// --- Voices: a new note hands over to the channel's other voice ---

// A looped saw, so that a voice's position shows in what it plays.
XmInstrument saw(uint32_t frames = 64, bool looped = true) {
    std::vector<int8_t> v(frames);
    for (uint32_t i = 0; i < frames; ++i) v[i] = int8_t((int32_t(i) * 7) % 192 - 96);
    return xmtest::instrument_with(xmtest::sample8(v, looped ? 1 : 0, 0, looped ? frames : 0));
}

TEST(ReducedVoices, ARetriggeredNoteHandsOverToItsOtherVoice) {
    // Retriggered on row 1, the old note fades out on its voice from where it
    // was while the new one fades in on the channel's other voice: the same
    // sound as the old note faded by its volume while another channel starts
    // the new one.
    Grid retrigger(3, 2), apart(3, 2);
    retrigger.at(0, 0) = {C4, 1};
    retrigger.at(1, 0) = {C4 + 7, 1};
    apart.at(0, 0) = {C4, 1};
    apart.at(1, 0) = {0, 0, 0x10};
    apart.at(1, 1) = {C4 + 7, 1};
    const std::vector<float> a = xmtest::render_float(song_of({retrigger}, {saw()}), 3 * 6 * TICK);
    const std::vector<float> b = xmtest::render_float(song_of({apart}, {saw()}), 3 * 6 * TICK);
    EXPECT_TRUE(a == b);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.1f);

    // Notes on every row, each handing over to the other voice: the old note
    // fades out exactly as the new fades in, so a constant sample plays at
    // one level throughout.
    XmSong def = song_of({rows_of({{C4, 1}, {C4, 1}, {C4, 1}, {C4, 1}, {C4, 1}})}, {instrument(tone(64, 128))}, 1);
    const std::vector<float> level = xmtest::render_float(
        xmtest::with_sample_values(def, [](size_t) { return xmtest::LISTEN_CONSTANT; }), 5 * TICK);
    const Heard want = sides(loudness(64), 128);
    for (int64_t k = xmtest::LISTEN_RAMP_LENGTH; k < 5 * TICK; ++k) {
        ASSERT_EQ(std::lrint(level[size_t(k) * 2] * 32768.0f), 128 * want.left) << "frame " << k;
        ASSERT_EQ(std::lrint(level[size_t(k) * 2 + 1] * 32768.0f), 128 * want.right) << "frame " << k;
    }
}

TEST(ReducedVoices, AVoiceWhoseSampleEndedIsTakenAgain) {
    // At 2000 BPM a tick (55 frames) is shorter than a fade. Row 1 hands
    // over to a 5-frame sample, which ends before row 2's note: that note
    // takes the ended sample's voice and leaves the first note fading on the
    // other. The same as three channels' worth of notes on two channels.
    Grid retrigger(8, 2), apart(8, 2);
    retrigger.at(0, 0) = {C4, 1};
    retrigger.at(1, 0) = {C4, 2};
    retrigger.at(2, 0) = {C4 + 5, 1};
    apart.at(0, 0) = {C4, 1};
    apart.at(1, 0) = {0, 0, 0x10};
    apart.at(1, 1) = {C4, 2};
    apart.at(2, 1) = {C4 + 5, 1};
    const std::vector<XmInstrument> instruments = {saw(), saw(5, false)};
    const std::vector<float> a = xmtest::render_float(song_of({retrigger}, instruments, 1, true, 2000), 8 * 55);
    const std::vector<float> b = xmtest::render_float(song_of({apart}, instruments, 1, true, 2000), 8 * 55);
    EXPECT_TRUE(a == b);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.1f);
}

// --- Musicians' files ---

TEST(ReducedRealSongs, PositionStaysInsideTheSong) {
    // Musicians' files use far more than the reduced set knows. Whatever they
    // hold, each block must end at a row of the song, with finite sound.
    const std::filesystem::path corpus = xmtest::corpus_dir();
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, 0, {}, {}};
    int songs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".xm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        xmtest::SongPtr song(xmr_load_memory(image.data(), image.size(), nullptr));
        ASSERT_NE(song, nullptr) << entry.path();
        ++songs;
        XmrSongInfo info;
        xmr_song_info_with(song.get(), &reduced, &info);
        XmrPlayer* player = xmr_player_create_with(song.get(), &reduced);
        std::vector<float> block(XMR_BLOCK_FRAMES * 2);
        const std::string name = entry.path().filename().string();
        for (int b = 0; b < 2000; ++b) {
            xmr_player_render_float(player, block.data(), XMR_BLOCK_FRAMES);
            XmrPosition at;
            xmr_player_position(player, &at);
            ASSERT_GE(at.order, 0) << name;
            ASSERT_LT(at.order, info.song_length) << name;
            ASSERT_GE(at.row, 0) << name;
            ASSERT_LT(at.row, info.pattern_rows[info.orders[at.order]]) << name;
            for (float v : block) ASSERT_TRUE(std::isfinite(v)) << name;
        }
        xmr_player_free(player);
    }
    EXPECT_GT(songs, 0);
}

}  // namespace
