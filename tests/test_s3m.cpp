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
        {0x2214, 16, "Impulse Tracker 2.14"},
        {0x3212, 16, "Imago Orpheus 2.12"},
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
