// Scream Tracker 3 modules through the public API: detection, the loader's
// refusals and what it reads (pattern packing, sample codings, AdLib
// instruments, disabled channels), and playback as Scream Tracker 3 plays
// it, each behaviour against a rendering that must come out the same or
// against values worked out from the tracker's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "support/corpus.h"
#include "support/s3m_writer.h"
#include "xmring.h"

namespace {

using xmtest::S3mCell;
using xmtest::S3mInstrument;
using xmtest::S3mSong;
using xmtest::build_s3m;
using xmtest::s3m_note;

struct SongDeleter {
    void operator()(Song* s) const { xmr_song_free(s); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

SongPtr load(const std::vector<uint8_t>& image, XmrLoadError* error = nullptr) {
    XmrLoadError e = XMR_LOAD_OK;
    Song* song = xmr_load_memory(image.data(), image.size(), &e);
    if (error) *error = e;
    return SongPtr(song);
}

// One cycle of a square wave, 32 frames, as signed 8-bit bytes.
std::vector<uint8_t> square_bytes(int frames = 32) {
    std::vector<uint8_t> d(frames);
    for (int k = 0; k < frames; ++k) d[k] = uint8_t(k % 32 < 16 ? 0x60 : 0xA0);
    return d;
}

S3mInstrument looped_square(uint8_t volume = 64) {
    S3mInstrument ins;
    ins.data = square_bytes();
    for (auto& b : ins.data) b ^= 0x80;  // the song's default ffi 2: unsigned
    ins.flags = 1;
    ins.loop_start = 0;
    ins.loop_end = 32;
    ins.volume = volume;
    return ins;
}

XmrSongInfo info_of(const Song* song) {
    XmrSongInfo info;
    xmr_song_info(song, &info);
    return info;
}

std::vector<float> render(const Song* song, int32_t frames) {
    XmrPlayer* player = xmr_player_create(song);
    std::vector<float> out(size_t(frames) * 2);
    xmr_player_render_float(player, out.data(), frames);
    xmr_player_free(player);
    return out;
}

// --- Detection and refusals ---

TEST(S3mLoad, RecognisesTheSignatureAndNamesTheTracker) {
    S3mSong s;
    s.instruments.push_back(looped_square());
    const struct {
        uint16_t cwt;
        uint8_t ultra_click;
        const char* tracker;
    } cases[] = {
        {0x1320, 16, "Scream Tracker 3.20"},
        {0x1301, 16, "Scream Tracker 3.01"},
        {0x3214, 16, "Impulse Tracker 2.14"},
        {0x2212, 16, "Imago Orpheus 2.12"},
        {0x4050, 16, "Schism Tracker"},
        {0x5131, 16, "OpenMPT 1.31"},
        // ModPlug wrote ST3.20's word, with no ultra-click, an order count
        // a multiple of 16 and its pan table.
        {0x1320, 0, "ModPlug Tracker"},
    };
    for (const auto& c : cases) {
        s.cwt = c.cwt;
        s.ultra_click = c.ultra_click;
        s.orders.assign(16, 255);
        s.orders[0] = 0;
        XmrLoadError e;
        SongPtr song = load(build_s3m(s), &e);
        ASSERT_EQ(e, XMR_LOAD_OK) << c.tracker;
        const XmrSongInfo info = info_of(song.get());
        EXPECT_EQ(info.format, XMR_FORMAT_S3M);
        EXPECT_STREQ(info.tracker, c.tracker);
        EXPECT_STREQ(info.title, "test");
        EXPECT_EQ(info.song_length, 1);
    }
}

TEST(S3mLoad, RefusesWithTheReason) {
    const auto base = [] {
        S3mSong s;
        s.instruments.push_back(looped_square());
        return s;
    };
    std::vector<uint8_t> image;
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        XmrLoadError expected;
    };
    std::vector<Case> cases;
    {
        S3mSong s = base();
        s.type = 17;
        cases.push_back({"a file type other than a module", build_s3m(s), XMR_LOAD_UNKNOWN_FORMAT});
    }
    {
        std::vector<uint8_t> cut = build_s3m(base());
        cut.resize(0x50);
        cases.push_back({"a header cut short", cut, XMR_LOAD_TRUNCATED});
    }
    {
        std::vector<uint8_t> cut = build_s3m(base());
        xmtest::put16(cut, 0x20, 4000);  // orders past the end of the file
        cases.push_back({"orders past the end", cut, XMR_LOAD_TRUNCATED});
    }
    {
        S3mSong s = base();
        for (auto& c : s.channels) c = 255;
        cases.push_back({"every channel disabled", build_s3m(s), XMR_LOAD_BAD_CHANNELS});
    }
    {
        S3mSong s = base();
        s.channels[0] = 0x80;  // disabled, not unused
        for (int c = 1; c < 32; ++c) s.channels[c] = 255;
        cases.push_back({"only a disabled channel", build_s3m(s), XMR_LOAD_BAD_CHANNELS});
    }
    {
        S3mSong s = base();
        s.orders = {254, 255, 0};
        cases.push_back({"no order before the end marker", build_s3m(s), XMR_LOAD_NO_ORDERS});
    }
    {
        S3mSong s = base();
        s.instrument_pointer = 0x7000;
        cases.push_back({"an instrument outside the file", build_s3m(s), XMR_LOAD_BAD_OFFSET});
    }
    {
        S3mSong s = base();
        s.pattern_pointer = 0x7000;
        cases.push_back({"a pattern outside the file", build_s3m(s), XMR_LOAD_BAD_OFFSET});
    }
    for (const Case& c : cases) {
        XmrLoadError e = XMR_LOAD_OK;
        SongPtr song = load(c.image, &e);
        EXPECT_EQ(song, nullptr) << c.what;
        EXPECT_EQ(e, c.expected) << c.what << ": " << xmr_load_error_message(e);
    }
}

// --- What the loader reads ---

TEST(S3mLoad, UnpacksPatternsIntoCells) {
    S3mSong s;
    s.instruments.push_back(looped_square());
    // Channel 2 disabled: its data is dropped, the others keep their places.
    s.channels[2] = 0x82;
    auto& rows = s.patterns[0].rows;
    rows[0].push_back(S3mCell{0, s3m_note(4, 0), 1, 20, 4, 0x0F});     // C-4, vol 20, D0F
    rows[0].push_back(S3mCell{1, 254, 0, -1, 0, 0});                    // ^^ cut
    rows[0].push_back(S3mCell{2, s3m_note(5, 0), 1, -1, 0, 0});         // disabled channel
    rows[0].push_back(S3mCell{3, s3m_note(0, 11), 1, 99, 26, 0x80});   // B-0, vol > 64, Z80
    rows[5].push_back(S3mCell{3, s3m_note(7, 11), 0, 0, 19, 0xB1});    // B-7, vol 0, SB1
    rows[63].push_back(S3mCell{1, -1, 0, -1, 1, 3});                    // A03 on the last row
    SongPtr song = load(build_s3m(s));
    ASSERT_NE(song, nullptr);
    XmrCell cells[XMR_MAX_CHANNELS];
    ASSERT_EQ(xmr_song_pattern_rows(song.get(), 0), 64);
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 0, 0, cells), 4);
    const XmrCell row0[4] = {{49, 1, 0x10 + 20, 4, 0x0F}, {97, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {12, 1, 0x50, 26, 0x80}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(cells[c].note, row0[c].note) << c;
        EXPECT_EQ(cells[c].instrument, row0[c].instrument) << c;
        EXPECT_EQ(cells[c].volume, row0[c].volume) << c;
        EXPECT_EQ(cells[c].effect, row0[c].effect) << c;
        EXPECT_EQ(cells[c].param, row0[c].param) << c;
    }
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 0, 5, cells), 4);
    EXPECT_EQ(cells[3].note, 96);
    EXPECT_EQ(cells[3].volume, 0x10);
    EXPECT_EQ(cells[3].effect, 19);
    EXPECT_EQ(cells[3].param, 0xB1);
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 0, 63, cells), 4);
    EXPECT_EQ(cells[1].effect, 1);
    EXPECT_EQ(cells[1].param, 3);
    const XmrSongInfo info = info_of(song.get());
    EXPECT_EQ(info.channels, 4);
}

TEST(S3mLoad, OrderListSkipsMarkersAndEndsAtTheEndMarker) {
    S3mSong s;
    s.instruments.push_back(looped_square());
    s.patterns.resize(3);
    s.orders = {2, 254, 0, 1, 255, 2, 0};
    SongPtr song = load(build_s3m(s));
    ASSERT_NE(song, nullptr);
    const XmrSongInfo info = info_of(song.get());
    EXPECT_EQ(info.song_length, 3);
    EXPECT_EQ(info.orders[0], 2);
    EXPECT_EQ(info.orders[1], 0);
    EXPECT_EQ(info.orders[2], 1);
    EXPECT_EQ(info.patterns, 3);
}

TEST(S3mLoad, AdlibInstrumentsAreCountedAndSilent) {
    S3mSong s;
    S3mInstrument adlib;
    adlib.type = 2;
    adlib.data.clear();
    s.instruments = {looped_square(), adlib, adlib};
    s.patterns[0].rows[0].push_back(S3mCell{0, s3m_note(4, 0), 2, -1, 0, 0});
    SongPtr song = load(build_s3m(s));
    ASSERT_NE(song, nullptr);
    const XmrSongInfo info = info_of(song.get());
    EXPECT_EQ(info.adlib_instruments, 2);
    EXPECT_EQ(info.instruments, 3);
    EXPECT_EQ(info.samples, 1);
    const std::vector<float> out = render(song.get(), 20000);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

// The same sound stored as signed or unsigned, 8 or 16 bits, mono or as a
// stereo pair of equal channels, renders to the same frames.
TEST(S3mLoad, SampleCodingsDecodeToTheSameFrames) {
    const std::vector<uint8_t> wave = square_bytes(64);
    const auto song_with = [&](uint16_t ffi, uint8_t flags) {
        S3mSong s;
        s.ffi = ffi;
        S3mInstrument ins;
        ins.flags = uint8_t(flags | 1);
        ins.loop_start = 0;
        ins.loop_end = 64;
        const bool is_unsigned = ffi == 2;
        const int channels = (flags & 2) ? 2 : 1;
        for (int ch = 0; ch < channels; ++ch) {
            for (uint8_t b : wave) {
                const uint8_t v = uint8_t(is_unsigned ? b ^ 0x80 : b);
                if (flags & 4) {
                    ins.data.push_back(0);
                    ins.data.push_back(v);
                } else {
                    ins.data.push_back(v);
                }
            }
        }
        s.instruments.push_back(ins);
        s.patterns[0].rows[0].push_back(S3mCell{0, s3m_note(4, 0), 1, -1, 0, 0});
        return build_s3m(s);
    };
    SongPtr reference = load(song_with(1, 0));
    ASSERT_NE(reference, nullptr);
    const std::vector<float> expected = render(reference.get(), 8000);
    float peak = 0;
    for (float v : expected) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    const struct {
        uint16_t ffi;
        uint8_t flags;
        const char* what;
    } cases[] = {{2, 0, "unsigned 8-bit"}, {1, 4, "signed 16-bit"}, {2, 4, "unsigned 16-bit"},
                 {1, 2, "signed 8-bit stereo"}, {2, 6, "unsigned 16-bit stereo"}};
    for (const auto& c : cases) {
        SongPtr song = load(song_with(c.ffi, c.flags));
        ASSERT_NE(song, nullptr) << c.what;
        EXPECT_EQ(render(song.get(), 8000), expected) << c.what;
    }
}

// Samples that run past the end of the file are cut there; loops past the
// sample's end are cut to it; packed samples play nothing.
TEST(S3mLoad, HostileSampleHeadersStayInsideTheFile) {
    S3mSong s;
    S3mInstrument long_one = looped_square();
    long_one.length = 0x7FFFFFFF;
    long_one.loop_start = 10;
    long_one.loop_end = 0xFFFFFFF0;
    S3mInstrument far_data = looped_square();
    far_data.data_pointer = 0xFFFFFF;
    S3mInstrument packed = looped_square();
    packed.pack = 1;
    s.instruments = {long_one, far_data, packed};
    for (int c = 0; c < 3; ++c)
        s.patterns[0].rows[0].push_back(S3mCell{uint8_t(c), s3m_note(4, 0), uint8_t(c + 1), -1, 0, 0});
    SongPtr song = load(build_s3m(s));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(info_of(song.get()).samples, 1);
    render(song.get(), 20000);
}

// --- Playback: measured tick by tick ---

// At 125 BPM a tick lasts 2.5 / 125 s: 882 frames at 44100 Hz.
constexpr int TICK = 882;

// A looped sample of one constant value: the output's level at the end of
// a tick (its volume ramp done) is the tick's volume.
S3mInstrument constant_instrument(uint8_t volume = 64) {
    S3mInstrument ins;
    ins.data.assign(32, uint8_t(0x40 ^ 0x80));  // unsigned: +0x40
    ins.flags = 1;
    ins.loop_start = 0;
    ins.loop_end = 32;
    ins.volume = volume;
    return ins;
}

// A 16-bit sample whose frame k holds k - 32768: with linear interpolation
// the output climbs by the step each frame, so its slope is the pitch.
S3mInstrument ramp_instrument(uint32_t c2spd = 8363) {
    S3mInstrument ins;
    ins.flags = 4;
    ins.c2spd = c2spd;
    for (uint32_t k = 0; k < 65536; ++k) {
        ins.data.push_back(uint8_t(k));
        ins.data.push_back(uint8_t(k >> 8));
    }
    return ins;
}

// A song of one channel (and three silent ones) whose rows are given.
S3mSong one_channel(const std::vector<std::vector<S3mCell>>& rows, uint8_t speed, S3mInstrument ins) {
    S3mSong s;
    s.speed = speed;
    s.instruments.push_back(ins);
    for (size_t r = 0; r < rows.size(); ++r) s.patterns[0].rows[r] = rows[r];
    return s;
}

std::vector<float> render_image(const std::vector<uint8_t>& image, int32_t frames) {
    SongPtr song = load(image);
    EXPECT_NE(song, nullptr);
    if (!song) return std::vector<float>(size_t(frames) * 2);
    return render(song.get(), frames);
}

// ST3 plays period p at 14317056 / p Hz, in whole Hz (so C-4 of C2Spd 8363
// at 8362 Hz, not 8363).
double hz_of(int period) { return double(14317056 / period); }

// The left output at the last frame of each tick.
std::vector<double> tick_levels(const S3mSong& s, int ticks) {
    const std::vector<float> out = render_image(build_s3m(s), ticks * TICK);
    std::vector<double> levels;
    for (int t = 0; t < ticks; ++t) levels.push_back(std::fabs(out[size_t((t + 1) * TICK - 1) * 2]));
    return levels;
}

// Volumes 0..63 from levels: the complete set plays a channel volume v
// (at global volume 64) one step below 4v, linearly.
std::vector<int> tick_volumes(const S3mSong& s, int ticks) {
    S3mSong reference = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, 0, 0}}}, s.speed, s.instruments[0]);
    reference.flags = s.flags;
    reference.cwt = s.cwt;
    const double at_32 = tick_levels(reference, 1)[0];
    std::vector<int> volumes;
    for (double level : tick_levels(s, ticks))
        volumes.push_back(level == 0 ? 0 : int(std::lround((level / at_32 * (4 * 32 - 1) + 1) / 4)));
    return volumes;
}

// The frequency each tick plays at, from the output's slope inside the
// tick against a C-4 of C2Spd 8363 (period 1712).
std::vector<double> tick_frequencies(const S3mSong& s, int ticks) {
    const auto slope = [](const std::vector<float>& out, int tick) {
        const int a = tick * TICK + 300, b = tick * TICK + 860;
        return (double(out[size_t(b) * 2]) - double(out[size_t(a) * 2])) / (b - a);
    };
    S3mSong reference = one_channel({{S3mCell{0, s3m_note(4, 0), 1, -1, 0, 0}}}, 1, ramp_instrument());
    const double at_c4 = slope(render_image(build_s3m(reference), TICK), 0);
    const std::vector<float> out = render_image(build_s3m(s), ticks * TICK);
    std::vector<double> hz;
    for (int t = 0; t < ticks; ++t) hz.push_back(hz_of(1712) * slope(out, t) / at_c4);
    return hz;
}

struct VolumeCase {
    const char* what;
    uint8_t command, info;
    uint16_t flags, cwt;
    std::vector<int> volumes;  // ticks 0.. of a note at volume 32, speed 4
};

TEST(S3mPlay, VolumeSlidesFollowScreamTracker3) {
    const VolumeCase cases[] = {
        {"D04 slides down after the row tick", 4, 0x04, 0, 0x1320, {32, 28, 24, 20}},
        {"D40 slides up", 4, 0x40, 0, 0x1320, {32, 36, 40, 44}},
        {"D24: both nibbles slide down", 4, 0x24, 0, 0x1320, {32, 28, 24, 20}},
        {"D0F slides by 15 on every tick", 4, 0x0F, 0, 0x1320, {17, 2, 0, 0}},
        {"DF0 too, up to 63", 4, 0xF0, 0, 0x1320, {47, 62, 63, 63}},
        {"D4F: fine up on the row tick", 4, 0x4F, 0, 0x1320, {36, 36, 36, 36}},
        {"DF4: fine down", 4, 0xF4, 0, 0x1320, {28, 28, 28, 28}},
        {"D04 with the fast-slides flag", 4, 0x04, 64, 0x1320, {28, 24, 20, 16}},
        {"D04 in a Scream Tracker 3.00 file", 4, 0x04, 0, 0x1300, {28, 24, 20, 16}},
        {"R44: tremolo from the volume", 18, 0x44, 0, 0x1320, {32, 32, 35, 37}},
        {"Q52: -16 every second tick", 17, 0x52, 0, 0x1320, {32, 32, 16, 16}},
    };
    for (const VolumeCase& c : cases) {
        S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, c.command, c.info}}}, 4, constant_instrument());
        s.flags = c.flags;
        s.cwt = c.cwt;
        EXPECT_EQ(tick_volumes(s, 4), c.volumes) << c.what;
    }
}

// ST3's commands share one memory of the last non-zero parameter on the
// channel; Impulse Tracker and the others keep one a command.
TEST(S3mPlay, ParameterMemoryIsSharedInScreamTracker3Only) {
    const auto song = [](uint16_t cwt) {
        S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, 10, 0x37}},  // J37
                                 {S3mCell{0, -1, 0, -1, 4, 0x00}}},                 // D00
                                4, constant_instrument());
        s.cwt = cwt;
        return s;
    };
    const std::vector<int> st3 = tick_volumes(song(0x1320), 8);
    EXPECT_EQ(std::vector<int>(st3.begin() + 4, st3.end()), (std::vector<int>{32, 25, 18, 11}));
    const std::vector<int> it = tick_volumes(song(0x2214), 8);
    EXPECT_EQ(std::vector<int>(it.begin() + 4, it.end()), (std::vector<int>{32, 32, 32, 32}));
}

TEST(S3mPlay, TremorStartsOffAndCountsTicks) {
    // A row with another command first: ST3 resets tremor there.
    S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, 1, 8}},   // A08
                             {S3mCell{0, -1, 0, -1, 9, 0x21}}},              // I21
                            8, constant_instrument());
    const std::vector<int> v = tick_volumes(s, 16);
    EXPECT_EQ(std::vector<int>(v.begin() + 8, v.end()), (std::vector<int>{0, 0, 32, 32, 32, 0, 0, 32}));
}

// SCx stops the sample but keeps the volume, so the next note without an
// instrument sounds as loud; ^^ sets the volume to 0, which the next note
// keeps; an instrument number alone brings the sample's volume back; a note
// delay holds the whole cell.
TEST(S3mPlay, CutsDelaysAndInstrumentVolumes) {
    S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 40, 19, 0xC2}},  // SC2
                             {S3mCell{0, s3m_note(4, 0), 0, -1, 0, 0}},
                             {S3mCell{0, 254, 0, -1, 0, 0}},
                             {S3mCell{0, s3m_note(4, 0), 0, -1, 0, 0}},
                             {S3mCell{0, -1, 1, -1, 0, 0}},
                             {S3mCell{0, s3m_note(4, 0), 0, 20, 19, 0xD2}}},  // SD2
                            4, constant_instrument(50));
    const std::vector<int> v = tick_volumes(s, 24);
    const std::vector<int> expected = {40, 40, 0, 0,  40, 40, 40, 40, 0, 0, 0, 0,
                                       0,  0,  0, 0,  50, 50, 50, 50, 50, 50, 20, 20};
    EXPECT_EQ(v, expected);
}

TEST(S3mPlay, GlobalVolumeActsAfterTheRowTick) {
    S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, 22, 0x20}}}, 3, constant_instrument());  // V20
    const std::vector<double> levels = tick_levels(s, 3);
    S3mSong plain = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, 0, 0}}}, 3, constant_instrument());
    plain.global_volume = 32;
    const std::vector<double> half = tick_levels(plain, 3);
    // The level halves over tick 1, as the volume ramp ends a little short.
    EXPECT_GT(levels[0], 1.9 * half[0]);
    EXPECT_NEAR(levels[1], half[1], 0.002 * half[1]);
    EXPECT_NEAR(levels[2], half[2], 1e-6);
}

struct PitchCase {
    const char* what;
    std::vector<std::vector<S3mCell>> rows;
    uint8_t speed;
    uint16_t flags;
    std::vector<int> periods;  // of each tick
};

TEST(S3mPlay, PitchFollowsScreamTracker3Periods) {
    const int c4 = s3m_note(4, 0);
    const PitchCase cases[] = {
        {"C-4", {{S3mCell{0, c4, 1, -1, 0, 0}}}, 2, 0, {1712, 1712}},
        {"B-5", {{S3mCell{0, s3m_note(5, 11), 1, -1, 0, 0}}}, 1, 0, {453}},
        {"E08 slides down by 32 a tick", {{S3mCell{0, c4, 1, -1, 5, 0x08}}}, 4, 0, {1712, 1744, 1776, 1808}},
        {"F08 slides up", {{S3mCell{0, c4, 1, -1, 6, 0x08}}}, 4, 0, {1712, 1680, 1648, 1616}},
        {"EF2 fine: 8 on the row tick", {{S3mCell{0, c4, 1, -1, 5, 0xF2}}}, 3, 0, {1720, 1720, 1720}},
        {"EE2 extra fine: 2", {{S3mCell{0, c4, 1, -1, 5, 0xE2}}}, 3, 0, {1714, 1714, 1714}},
        {"FF2", {{S3mCell{0, c4, 1, -1, 6, 0xF2}}}, 2, 0, {1704, 1704}},
        {"FE2", {{S3mCell{0, c4, 1, -1, 6, 0xE2}}}, 2, 0, {1710, 1710}},
        {"G10 glides to C#4",
         {{S3mCell{0, c4, 1, -1, 0, 0}}, {S3mCell{0, s3m_note(4, 1), 0, -1, 7, 0x10}}},
         4, 0, {1712, 1712, 1712, 1712, 1712, 1648, 1616, 1616}},
        {"H44 vibrato", {{S3mCell{0, c4, 1, -1, 8, 0x44}}}, 4, 0, {1712, 1712, 1724, 1734}},
        {"H44 as ST2's vibrato", {{S3mCell{0, c4, 1, -1, 8, 0x44}}}, 4, 1, {1712, 1712, 1736, 1757}},
        {"U44 fine vibrato", {{S3mCell{0, c4, 1, -1, 21, 0x44}}}, 4, 0, {1712, 1712, 1715, 1717}},
        {"J37 arpeggio", {{S3mCell{0, c4, 1, -1, 10, 0x37}}}, 4, 0, {1712, 1440, 1140, 1712}},
        {"S20 then a note: C2Spd 7895",
         {{S3mCell{0, -1, 1, -1, 19, 0x20}}, {S3mCell{0, c4, 0, -1, 0, 0}}}, 1, 0, {0, 1712 * 8363 / 7895}},
        {"B-7 within the Amiga limits", {{S3mCell{0, s3m_note(7, 11), 1, -1, 0, 0}}}, 1, 16, {453}},
        {"B-7 without them", {{S3mCell{0, s3m_note(7, 11), 1, -1, 0, 0}}}, 1, 0, {113}},
    };
    for (const PitchCase& c : cases) {
        S3mSong s = one_channel(c.rows, c.speed, ramp_instrument());
        s.flags = c.flags;
        const std::vector<double> hz = tick_frequencies(s, int(c.periods.size()));
        for (size_t t = 0; t < c.periods.size(); ++t) {
            if (c.periods[t] == 0) continue;
            EXPECT_NEAR(hz[t], hz_of(c.periods[t]), 1.5) << c.what << ", tick " << t;
        }
    }
}

// Where a note starts in its sample, read from the ramp sample's output 300
// frames into a tick (past the note's volume ramp): O starts it xx * 256
// frames in, and in ST3 a later note without an instrument starts there too
// (the trackers with their own rules start it at 0); Q starts it again at 0.
TEST(S3mPlay, OffsetsAndRetriggersStartWhereScreamTracker3Does) {
    const double step = hz_of(1712) / 44100.0;  // C-4, frames a frame
    const auto position = [step](const S3mSong& s, int tick) {
        const std::vector<float> out = render_image(build_s3m(s), (tick + 1) * TICK);
        const size_t a = size_t(tick * TICK + 300), b = size_t(tick * TICK + 800);
        const double gain = (double(out[b * 2]) - double(out[a * 2])) / (double(b - a) * step);
        return double(out[a * 2]) / gain + 32768.0;
    };
    const int c4 = s3m_note(4, 0);
    const std::vector<std::vector<S3mCell>> offset_rows = {{S3mCell{0, c4, 1, -1, 15, 0x01}},  // O01
                                                          {S3mCell{0, c4, 0, -1, 0, 0}}};
    S3mSong st3 = one_channel(offset_rows, 4, ramp_instrument());
    EXPECT_NEAR(position(st3, 0), 256 + 300 * step, 2.0);
    EXPECT_NEAR(position(st3, 4), 256 + 300 * step, 2.0);
    S3mSong it = st3;
    it.cwt = 0x3214;
    EXPECT_NEAR(position(it, 4), 300 * step, 2.0);
    S3mSong retrig = one_channel({{S3mCell{0, c4, 1, -1, 17, 0x02}}}, 4, ramp_instrument());  // Q02
    EXPECT_NEAR(position(retrig, 1), (TICK + 300) * step, 2.0);
    EXPECT_NEAR(position(retrig, 2), 300 * step, 2.0);
}

// A sample of C2Spd 16726 plays an octave above one of 8363.
TEST(S3mPlay, C2SpdScalesThePeriod) {
    S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, -1, 0, 0}}}, 1, ramp_instrument(16726));
    EXPECT_NEAR(tick_frequencies(s, 1)[0], hz_of(856), 1.5);
}

// --- Song flow ---

std::vector<XmrRowTime> timeline(const S3mSong& s) {
    SongPtr song = load(build_s3m(s));
    EXPECT_NE(song, nullptr);
    if (!song) return {};
    std::vector<XmrRowTime> rows(4096);
    const int64_t n = xmr_song_timeline(song.get(), nullptr, rows.data(), int64_t(rows.size()));
    rows.resize(size_t(n > 0 ? n : 0));
    return rows;
}

TEST(S3mFlow, BreaksJumpsLoopsAndDelays) {
    struct Case {
        const char* what;
        std::vector<uint8_t> orders;
        int patterns;
        std::vector<std::pair<int, S3mCell>> cells;  // in pattern 0 unless the row is >= 64 (then pattern 1)
        int rows;                                     // rows of one pass
        int first_row_of_second_pattern;
    };
    const Case cases[] = {
        {"C10 breaks to row 10, decimal", {0, 1}, 2, {{0, S3mCell{0, -1, 0, -1, 3, 0x10}}}, 1 + 54, 10},
        {"C1A is ignored", {0, 1}, 2, {{0, S3mCell{0, -1, 0, -1, 3, 0x1A}}}, 128, 0},
        {"B02 names the file's order, past a 254", {0, 254, 1, 2}, 3, {{0, S3mCell{0, -1, 0, -1, 2, 0x02}}}, 1 + 64 + 64, 0},
        {"SB0 ... SB2 plays rows 0-3 three times", {0, 1}, 2,
         {{0, S3mCell{0, -1, 0, -1, 19, 0xB0}}, {3, S3mCell{1, -1, 0, -1, 19, 0xB2}}}, 12 + 60 + 64, 0},
        {"after a loop the next pattern starts at its first row", {0, 1}, 2,
         {{16, S3mCell{0, -1, 0, -1, 19, 0xB0}}, {17, S3mCell{0, -1, 0, -1, 19, 0xB1}}}, 66 + 64, 0},
        {"SE2 plays the row three times", {0, 1}, 2, {{0, S3mCell{0, -1, 0, -1, 19, 0xE2}}}, 128, 0},
    };
    for (const Case& c : cases) {
        S3mSong s;
        s.instruments.push_back(constant_instrument());
        s.orders = c.orders;
        s.patterns.assign(size_t(c.patterns), xmtest::S3mPattern{});
        for (const auto& [row, cell] : c.cells) s.patterns[size_t(row / 64)].rows[row % 64].push_back(cell);
        const std::vector<XmrRowTime> rows = timeline(s);
        EXPECT_EQ(int(rows.size()), c.rows) << c.what;
        for (const XmrRowTime& r : rows)
            if (r.order == 1 || (r.order == 2 && c.orders.size() > 2)) {
                EXPECT_EQ(r.row, c.first_row_of_second_pattern) << c.what;
                break;
            }
    }
    // The delayed row lasts three rows.
    S3mSong s;
    s.instruments.push_back(constant_instrument());
    s.patterns[0].rows[0].push_back(S3mCell{0, -1, 0, -1, 19, 0xE2});
    const std::vector<XmrRowTime> rows = timeline(s);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].frame - rows[0].frame, 3 * 6 * TICK);
}

TEST(S3mFlow, SpeedAndTempoLimits) {
    struct Case {
        const char* what;
        uint8_t command, info;
        int speed, bpm;
    };
    const Case cases[] = {
        {"A00 keeps the speed", 1, 0x00, 6, 125},
        {"A03", 1, 0x03, 3, 125},
        {"T20: ST3 ignores tempos up to 32", 20, 0x20, 6, 125},
        {"T21 (33)", 20, 0x21, 6, 33},
        {"A28: 40 ticks a row", 1, 0x28, 40, 125},
    };
    for (const Case& c : cases) {
        S3mSong s;
        s.instruments.push_back(constant_instrument());
        s.patterns[0].rows[0].push_back(S3mCell{0, -1, 0, -1, c.command, c.info});
        const std::vector<XmrRowTime> rows = timeline(s);
        ASSERT_GE(rows.size(), 2u) << c.what;
        EXPECT_EQ(rows[0].speed, c.speed) << c.what;
        EXPECT_EQ(rows[0].bpm, c.bpm) << c.what;
    }
    S3mSong s;
    s.speed = 0;
    s.tempo = 20;
    s.instruments.push_back(constant_instrument());
    const std::vector<XmrRowTime> rows = timeline(s);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].speed, 6);
    EXPECT_EQ(rows[0].bpm, 125);
    s.speed = 50;
    const std::vector<XmrRowTime> slow = timeline(s);
    ASSERT_GE(slow.size(), 2u);
    EXPECT_EQ(slow[1].frame - slow[0].frame, 50 * TICK);
}

// --- Panning ---

TEST(S3mPlay, ChannelPansAndMonoOutput) {
    const auto sides = [](S3mSong s) {
        const std::vector<float> out = render_image(build_s3m(s), 4 * TICK);
        const size_t f = size_t(4 * TICK - 1) * 2;
        return std::pair<double, double>(std::fabs(out[f]), std::fabs(out[f + 1]));
    };
    const auto song = [](uint8_t channel_type, uint8_t pan, uint8_t command, uint8_t info) {
        S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, command, info}}}, 4, constant_instrument());
        s.channels[0] = channel_type;
        s.pans[0] = pan;
        return s;
    };
    // Channel types 0-7 play on the left, 8-15 on the right.
    auto [l, r] = sides(song(0, 0, 0, 0));
    EXPECT_GT(l, r * 1.5);
    std::tie(l, r) = sides(song(8, 0, 0, 0));
    EXPECT_GT(r, l * 1.5);
    // The pan table's bit 5 sets the pan, 0 hard left, 15 hard right.
    std::tie(l, r) = sides(song(8, 0x20, 0, 0));
    EXPECT_GT(l, 0.0);
    EXPECT_EQ(r, 0.0);
    // 15 is the song's pan 255, where the square-root law leaves a 16th.
    std::tie(l, r) = sides(song(0, 0x2F, 0, 0));
    EXPECT_NEAR(l, r / 16, 1e-3 * r);
    // S8x and X pan the channel.
    std::tie(l, r) = sides(song(0, 0, 19, 0x8F));
    EXPECT_NEAR(l, r / 16, 1e-3 * r);
    std::tie(l, r) = sides(song(8, 0, 24, 0x00));
    EXPECT_EQ(r, 0.0);
    std::tie(l, r) = sides(song(0, 0, 24, 0x40));
    EXPECT_NEAR(l, r, 1e-6);
    // Without the master volume's stereo bit every channel is in the centre.
    S3mSong mono = song(0, 0x20, 19, 0x8F);
    mono.master_volume = 0x30;
    std::tie(l, r) = sides(mono);
    EXPECT_GT(l, 0.0);
    EXPECT_EQ(l, r);
}

TEST(S3mPlay, AdlibChannelsPlayNoSample) {
    S3mSong s = one_channel({{S3mCell{0, s3m_note(4, 0), 1, 32, 0, 0}}}, 4, constant_instrument());
    s.channels[0] = 16;  // AdLib melody channel 1
    for (float v : render_image(build_s3m(s), 4 * TICK)) ASSERT_EQ(v, 0.0f);
}

// --- What the song facts count ---

TEST(S3mInfo, CountsTheCommandsThatPlayNothing) {
    S3mSong s;
    s.instruments.push_back(constant_instrument());
    const std::pair<uint8_t, uint8_t> commands[] = {
        {4, 0x04}, {19, 0xD2}, {19, 0x00}, {24, 0x40},                 // played
        {13, 0x10}, {25, 0x44}, {26, 0x01}, {19, 0x01}, {19, 0xF0}, {19, 0xA1}, {24, 0xA4}};  // not
    int row = 0;
    for (const auto& [command, info] : commands) s.patterns[0].rows[row++].push_back(S3mCell{0, -1, 0, -1, command, info});
    SongPtr song = load(build_s3m(s));
    ASSERT_NE(song, nullptr);
    const XmrSongInfo info = info_of(song.get());
    EXPECT_EQ(info.ignored_effects[4], 0u);
    EXPECT_EQ(info.ignored_effects[13], 1u);
    EXPECT_EQ(info.ignored_effects[19], 3u);
    EXPECT_EQ(info.ignored_effects[24], 1u);
    EXPECT_EQ(info.ignored_effects[25], 1u);
    EXPECT_EQ(info.ignored_effects[26], 1u);
    uint32_t total = 0;
    for (uint32_t n : info.ignored_effects) total += n;
    EXPECT_EQ(total, 7u);
}

// --- Every S3M file of the formats corpus ---

std::filesystem::path formats_corpus() {
    const char* env = std::getenv("XMRING_FORMATS_CORPUS_DIR");
    return env && *env ? std::filesystem::path(env)
                       : std::filesystem::path(XMRING_SOURCE_DIR) / ".." / "shared" / "corpus-formats";
}

TEST(S3mCorpus, EveryFileLoadsAndRenders) {
    const std::filesystem::path dir = formats_corpus();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no formats corpus at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".s3m") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        XmrLoadError e;
        SongPtr song = load(image, &e);
        ASSERT_NE(song, nullptr) << entry.path() << ": " << xmr_load_error_message(e);
        const XmrSongInfo info = info_of(song.get());
        EXPECT_EQ(info.format, XMR_FORMAT_S3M);
        EXPECT_GT(xmr_song_pass_frames(song.get()), 0);
        const std::vector<float> out = render(song.get(), 44100 * 10);
        float peak = 0;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_GT(peak, 0.001f) << entry.path();
        ++files;
    }
    if (files == 0) GTEST_SKIP() << "no S3M file in " << dir;
}

}  // namespace
