// MOD modules: what the loader recognises and refuses (with its reason), the
// layouts of the MOD family (FLT8's pattern pairs, multichannel signatures,
// patterns past 64, loops counted in bytes or words, Soundtracker's 15
// samples), and playback as ProTracker plays it. The behaviour tests carry
// their own answer: two songs that must render the same bytes (one with
// the effect, one without), a channel whose negated copy must cancel it, or
// counts worked out from ProTracker's and the Amiga's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/mod_writer.h"
#include "xmring.h"

namespace {

using modtest::ModCell;
using modtest::ModSample;
using modtest::ModSong;

constexpr uint16_t C1 = 856, C2 = 428, B3 = 113;
constexpr int32_t ROW_FRAMES = 6 * 882;  // speed 6 at 125 BPM, 44100 Hz

struct SongDeleter {
    void operator()(Song* s) const { xmr_song_free(s); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

SongPtr load(const std::vector<uint8_t>& image, XmrLoadError* error = nullptr) {
    XmrLoadError e = XMR_LOAD_OK;
    SongPtr song(xmr_load_memory(image.data(), image.size(), &e));
    if (error) *error = e;
    return song;
}

SongPtr load(const ModSong& def) {
    XmrLoadError error = XMR_LOAD_OK;
    SongPtr song = load(modtest::build(def), &error);
    EXPECT_NE(song, nullptr) << xmr_load_error_message(error);
    return song;
}

// stereo_separation: the render setting, 0 for the song's own image.
std::vector<int16_t> render(const ModSong& def, int64_t frames, int32_t stereo_separation = 0) {
    SongPtr song = load(def);
    if (!song) return {};
    XmrPlayerOptions options{};
    options.render.stereo_separation = stereo_separation;
    XmrPlayer* player = xmr_player_create_with(song.get(), &options);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    xmr_player_render(player, pcm.data(), int32_t(frames));
    xmr_player_free(player);
    return pcm;
}

int32_t loudest(const std::vector<int16_t>& pcm, size_t from = 0) {
    int32_t m = 0;
    for (size_t k = from; k < pcm.size(); ++k) m = std::max(m, std::abs(int32_t(pcm[k])));
    return m;
}

// A one-pattern song with one looped 32-byte square wave (sample 1) and its
// negation (sample 2), so that channel 0 and channel 3 (both on the left,
// at the same pan) cancel where they play the same.
ModSong two_voice_song() {
    ModSong s;
    s.samples.push_back(modtest::square(32, 100));
    ModSample negated = modtest::square(32, -100);
    s.samples.push_back(negated);
    modtest::set_cell(s, 0, 63, 1, {});
    return s;
}

// --- Recognition and refusal -------------------------------------------------

TEST(ModLoad, SignaturesNameTheirChannelsAndTracker) {
    struct Case {
        const char* signature;
        int channels;
        const char* tracker;
    };
    const Case cases[] = {
        {"M.K.", 4, "ProTracker"},  {"M!K!", 4, "ProTracker"},   {"4CHN", 4, "Fast Tracker"},
        {"6CHN", 6, "Fast Tracker"}, {"8CHN", 8, "Fast Tracker"}, {"9CHN", 9, "Fast Tracker"},
        {"10CH", 10, "Fast Tracker"}, {"16CH", 16, "Fast Tracker"}, {"32CH", 32, "Fast Tracker"},
        {"FLT4", 4, "StarTrekker"}, {"FLT8", 8, "StarTrekker"},   {"CD81", 8, "Octalyser"},
        {"OKTA", 8, "Oktalyzer"},   {"TDZ3", 3, "TakeTracker"},
    };
    for (const Case& c : cases) {
        ModSong s;
        s.signature = c.signature;
        // FLT8 stores a pattern as two of four channels.
        s.channels = std::string(c.signature) == "FLT8" ? 4 : c.channels;
        s.file_patterns = std::string(c.signature) == "FLT8" ? 2 : 1;
        s.samples.push_back(modtest::square(32, 50));
        XmrLoadError error = XMR_LOAD_OK;
        SongPtr song = load(modtest::build(s), &error);
        ASSERT_NE(song, nullptr) << c.signature << ": " << xmr_load_error_message(error);
        XmrSongInfo info;
        xmr_song_info(song.get(), &info);
        EXPECT_EQ(info.format, XMR_FORMAT_MOD) << c.signature;
        EXPECT_EQ(info.channels, c.channels) << c.signature;
        EXPECT_STREQ(info.tracker, c.tracker) << c.signature;
        EXPECT_EQ(info.instruments, 31) << c.signature;
        EXPECT_EQ(info.samples, 1) << c.signature;
    }
}

TEST(ModLoad, RefusalsNameTheirReason) {
    struct Case {
        const char* what;
        XmrLoadError expected;
        void (*spoil)(ModSong&, std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"no signature and no Soundtracker header", XMR_LOAD_UNKNOWN_FORMAT,
         [](ModSong&, std::vector<uint8_t>& image) { std::memcpy(image.data() + 1080, "ABCD", 4); }},
        {"more channels than a song holds", XMR_LOAD_BAD_CHANNELS,
         [](ModSong&, std::vector<uint8_t>& image) { std::memcpy(image.data() + 1080, "33CH", 4); }},
        {"an order list that starts with no pattern", XMR_LOAD_NO_ORDERS,
         [](ModSong&, std::vector<uint8_t>& image) { image[952] = 0x80; }},
        {"sample headers of binary garbage", XMR_LOAD_UNKNOWN_FORMAT,
         [](ModSong&, std::vector<uint8_t>& image) {
             for (int i = 0; i < 31; ++i) image[size_t(20 + i * 30 + 25)] = 0xFF;  // volumes
             for (int i = 0; i < 31; ++i) image[size_t(20 + i * 30 + 24)] = 0xFF;  // finetunes
         }},
        {"a file cut inside the sample headers", XMR_LOAD_UNKNOWN_FORMAT,
         [](ModSong&, std::vector<uint8_t>& image) { image.resize(500); }},
        {"an empty file", XMR_LOAD_UNKNOWN_FORMAT, [](ModSong&, std::vector<uint8_t>& image) { image.clear(); }},
    };
    for (const Case& c : cases) {
        ModSong s;
        s.samples.push_back(modtest::square(32, 50));
        std::vector<uint8_t> image = modtest::build(s);
        c.spoil(s, image);
        XmrLoadError error = XMR_LOAD_OK;
        const uint8_t none = 0;
        SongPtr song(xmr_load_memory(image.empty() ? &none : image.data(), image.size(), &error));
        EXPECT_EQ(song, nullptr) << c.what;
        EXPECT_EQ(error, c.expected) << c.what << ": " << xmr_load_error_message(error);
        EXPECT_STRNE(xmr_load_error_message(error), "unknown reason") << c.what;
    }
}

// A Soundtracker module has no signature: its header must hold together.
ModSong soundtracker_song() {
    ModSong s;
    s.signature.clear();
    s.title = "ust song";
    s.restart = 120;  // Soundtracker's tempo byte: 120 is the 50 Hz default
    ModSample a = modtest::square(32, 60);
    a.name = "st-01:bass";
    s.samples.push_back(a);
    s.song_length = 2;
    s.orders[0] = 0;
    s.orders[1] = 1;
    modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
    modtest::set_cell(s, 1, 0, 0, {C1, 1, 0, 0});
    return s;
}

TEST(ModLoad, SoundtrackerModulesAreRecognisedByTheirHeader) {
    SongPtr song = load(soundtracker_song());
    ASSERT_NE(song, nullptr);
    XmrSongInfo info;
    xmr_song_info(song.get(), &info);
    EXPECT_EQ(info.format, XMR_FORMAT_MOD);
    EXPECT_STREQ(info.tracker, "Soundtracker");
    EXPECT_STREQ(info.title, "ust song");
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.instruments, 15);
    EXPECT_EQ(info.song_length, 2);
    EXPECT_EQ(info.bpm, 125);
    EXPECT_EQ(info.restart_position, 0);
}

TEST(ModLoad, AlmostSoundtrackerHeadersAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(ModSong&);
    };
    const Case cases[] = {
        {"a finetune", [](ModSong& s) { s.samples[0].finetune = 1; }},
        {"a volume above 64", [](ModSong& s) { s.samples[0].volume = 65; }},
        {"a pattern above 63", [](ModSong& s) { s.orders[5] = 64; }},
        {"more than 128 orders", [](ModSong& s) { s.song_length = 129; }},
        {"no orders", [](ModSong& s) { s.song_length = 0; }},
        {"a name of control characters",
         [](ModSong& s) { s.title = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8); }},
        {"no sample with sound", [](ModSong& s) { s.samples[0].volume = 0; }},
        {"patterns the file cannot hold", [](ModSong& s) {
             s.orders[1] = 63;
             s.file_patterns = 0;
             s.write_sample_data = false;
         }},
    };
    for (const Case& c : cases) {
        ModSong s = soundtracker_song();
        c.spoil(s);
        XmrLoadError error = XMR_LOAD_OK;
        SongPtr song = load(modtest::build(s), &error);
        EXPECT_EQ(song, nullptr) << c.what;
        EXPECT_EQ(error, XMR_LOAD_UNKNOWN_FORMAT) << c.what;
    }
}

TEST(ModLoad, Flt8PairsItsFourChannelPatterns) {
    ModSong s;
    s.signature = "FLT8";
    s.samples.push_back(modtest::square(32, 50));
    // StarTrekker's order list names the even 4-channel patterns.
    s.song_length = 2;
    s.orders[0] = 0;
    s.orders[1] = 2;
    s.file_patterns = 4;  // pattern 2's second half follows it
    modtest::set_cell(s, 0, 1, 2, {C2, 1, 0xC, 0x11});  // channel 3
    modtest::set_cell(s, 1, 2, 1, {C1, 1, 0xC, 0x22});  // channel 6
    modtest::set_cell(s, 2, 3, 0, {B3, 1, 0xC, 0x33});  // pattern 1, channel 1
    modtest::set_cell(s, 3, 4, 3, {C2, 1, 0xC, 0x34});  // pattern 1, channel 8
    SongPtr song = load(s);
    ASSERT_NE(song, nullptr);
    XmrSongInfo info;
    xmr_song_info(song.get(), &info);
    EXPECT_EQ(info.channels, 8);
    EXPECT_EQ(info.patterns, 2);
    EXPECT_EQ(info.orders[0], 0);
    EXPECT_EQ(info.orders[1], 1);
    XmrCell cells[XMR_MAX_CHANNELS];
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 0, 1, cells), 8);
    EXPECT_EQ(cells[2].param, 0x11);
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 0, 2, cells), 8);
    EXPECT_EQ(cells[5].param, 0x22);
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 1, 3, cells), 8);
    EXPECT_EQ(cells[0].param, 0x33);
    EXPECT_EQ(cells[0].note, 72);  // B-3, ProTracker's highest note
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 1, 4, cells), 8);
    EXPECT_EQ(cells[7].param, 0x34);
}

TEST(ModLoad, PatternsAreCountedOverAllOrdersAsProTrackerCountsThem) {
    // The song plays one order, but an entry past its length names pattern
    // 99: ProTracker saves (and counts) a hundred patterns, and the samples
    // follow the last of them.
    ModSong s;
    s.signature = "M!K!";
    s.samples.push_back(modtest::square(32, 50));
    s.orders[7] = 99;
    modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
    modtest::set_cell(s, 99, 5, 2, {C1, 1, 0xC, 0x20});
    SongPtr song = load(s);
    ASSERT_NE(song, nullptr);
    XmrSongInfo info;
    xmr_song_info(song.get(), &info);
    EXPECT_EQ(info.song_length, 1);
    EXPECT_EQ(info.patterns, 100);
    XmrCell cells[XMR_MAX_CHANNELS];
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 99, 5, cells), 4);
    EXPECT_EQ(cells[2].note, 37);  // C-1
    EXPECT_EQ(cells[2].param, 0x20);
    // The sample's data is found after the hundredth pattern: the note sounds.
    EXPECT_GT(loudest(render(s, ROW_FRAMES)), 1000);
}

TEST(ModLoad, PeriodsBecomeTheNearestNotes) {
    ModSong s;
    s.signature = "8CHN";
    s.channels = 8;
    s.samples.push_back(modtest::square(32, 50));
    const uint16_t periods[8] = {856, 428, 113, 1712, 28, 855, 820, 0xFFF};
    const uint8_t notes[8] = {37, 49, 72, 25, 96, 37, 38, 0};
    for (int c = 0; c < 8; ++c) modtest::set_cell(s, 0, 0, c, {periods[c], 1, 0, 0});
    SongPtr song = load(s);
    ASSERT_NE(song, nullptr);
    XmrCell cells[XMR_MAX_CHANNELS];
    ASSERT_EQ(xmr_song_pattern_row(song.get(), 0, 0, cells), 8);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(cells[c].note, notes[c]) << "period " << periods[c];
}

TEST(ModLoad, RestartBytesAndTitles) {
    struct Case {
        uint8_t restart;
        int expected;
    };
    // 127 is ProTracker's "none"; NoiseTracker's restart is kept when it
    // lies within the orders.
    const Case cases[] = {{127, 0}, {1, 1}, {2, 0}, {0x78, 0}};
    for (const Case& c : cases) {
        ModSong s;
        s.title = "A Title   ";
        s.samples.push_back(modtest::square(32, 50));
        s.song_length = 2;
        s.restart = c.restart;
        SongPtr song = load(s);
        ASSERT_NE(song, nullptr);
        XmrSongInfo info;
        xmr_song_info(song.get(), &info);
        EXPECT_EQ(info.restart_position, c.expected) << int(c.restart);
        EXPECT_STREQ(info.title, "A Title");
        EXPECT_EQ(info.speed, 6);
        EXPECT_EQ(info.bpm, 125);
    }
}

// --- Loops ----------------------------------------------------------------------

// A sample of +100 up to its loop and -100 in it, played once: long after
// its length the loop still sounds (negative), or nothing does.
std::vector<int16_t> loop_tail(uint16_t loop_start_field, uint16_t loop_words, bool soundtracker,
                               uint16_t length_words = 100) {
    ModSong s = soundtracker ? soundtracker_song() : ModSong{};
    s.cells.clear();
    s.samples.clear();
    ModSample smp;
    smp.name = "loop";
    smp.volume = 64;
    smp.length_words = length_words;
    for (int k = 0; k < length_words * 2; ++k) smp.data.push_back(k < 150 ? 100 : -100);
    smp.loop_start = loop_start_field;
    smp.loop_words = loop_words;
    s.samples.push_back(smp);
    modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
    const std::vector<int16_t> pcm = render(s, 4 * ROW_FRAMES);
    return std::vector<int16_t>(pcm.begin() + 3 * ROW_FRAMES * 2, pcm.end());
}

int32_t most_negative_left(const std::vector<int16_t>& pcm) {
    int32_t m = 0;
    for (size_t k = 0; k < pcm.size(); k += 2) m = std::min(m, int32_t(pcm[k]));
    return m;
}

int32_t most_positive_left(const std::vector<int16_t>& pcm) {
    int32_t m = 0;
    for (size_t k = 0; k < pcm.size(); k += 2) m = std::max(m, int32_t(pcm[k]));
    return m;
}

TEST(ModLoops, LoopStartsAreWordsUnlessOnlyBytesFit) {
    // 200 bytes; a loop of 40 bytes at 150: as words (300) it would not fit,
    // as bytes it does, so it is bytes. The loop is the negative part.
    const std::vector<int16_t> bytes = loop_tail(150, 20, false);
    EXPECT_LT(most_negative_left(bytes), -1000);
    EXPECT_LT(most_positive_left(bytes), 100);
    // At word 75 (byte 150) the same loop, written in words.
    const std::vector<int16_t> words = loop_tail(75, 20, false);
    EXPECT_EQ(bytes, words);
    // Soundtracker writes bytes always (and plays from the loop's start).
    const std::vector<int16_t> soundtracker = loop_tail(150, 20, true);
    EXPECT_LT(most_negative_left(soundtracker), -1000);
    EXPECT_LT(most_positive_left(soundtracker), 100);
    // One word of loop is none: the sample ends, silent.
    EXPECT_EQ(loudest(loop_tail(75, 1, false)), 0);
}

TEST(ModLoops, LoopsPastTheSampleAreHeldToIt) {
    // From byte 150 on for 1000 words: the loop is the rest of the sample.
    const std::vector<int16_t> tail = loop_tail(75, 1000, false);
    EXPECT_LT(most_negative_left(tail), -1000);
    EXPECT_LT(most_positive_left(tail), 100);
    // A sample shorter than the file says plays what the file holds.
    ModSong s;
    ModSample smp = modtest::square(32, 100);
    smp.length_words = 4000;
    s.samples.push_back(smp);
    s.write_sample_data = true;
    modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
    std::vector<uint8_t> image = modtest::build(s);
    image.resize(image.size() - 8000 + 32);
    XmrLoadError error = XMR_LOAD_OK;
    SongPtr song = load(image, &error);
    ASSERT_NE(song, nullptr) << xmr_load_error_message(error);
}

// --- Playback -------------------------------------------------------------------

// The songs a and b render the same bytes for `rows` rows.
void expect_same(const ModSong& a, const ModSong& b, int rows, const char* what) {
    const std::vector<int16_t> x = render(a, int64_t(rows) * ROW_FRAMES);
    const std::vector<int16_t> y = render(b, int64_t(rows) * ROW_FRAMES);
    ASSERT_FALSE(x.empty());
    EXPECT_EQ(x, y) << what;
}

void expect_different(const ModSong& a, const ModSong& b, int rows, const char* what) {
    EXPECT_NE(render(a, int64_t(rows) * ROW_FRAMES), render(b, int64_t(rows) * ROW_FRAMES)) << what;
}

// Note on row 0 with a first effect; on row 1 the second (or none).
ModSong effect_pair(uint16_t period, uint8_t effect, uint8_t first, uint8_t second, bool second_written) {
    ModSong s = two_voice_song();
    modtest::set_cell(s, 0, 0, 0, {period, 1, effect, first});
    if (second_written) modtest::set_cell(s, 0, 1, 0, {0, 0, effect, second});
    return s;
}

TEST(ModEffects, MemoriesAreProTrackers) {
    struct Case {
        const char* what;
        uint8_t effect, param;
        bool remembers;
    };
    // 1xx, 2xx and Axy have no memory in ProTracker: a parameter of 0 does
    // nothing. 3xx and 4xy keep theirs.
    const Case cases[] = {
        {"1xx", 0x1, 0x04, false}, {"2xx", 0x2, 0x04, false}, {"Axy down", 0xA, 0x02, false},
        {"Axy up", 0xA, 0x20, false}, {"4xy", 0x4, 0x48, true}, {"7xy", 0x7, 0x48, true},
    };
    for (const Case& c : cases) {
        ModSong with_zero = effect_pair(C2, c.effect, c.param, 0, true);
        ModSong with_param = effect_pair(C2, c.effect, c.param, c.param, true);
        ModSong without = effect_pair(C2, c.effect, c.param, 0, false);
        if (c.effect == 0xA && c.param == 0x20) {
            // A slide up needs room above the volume.
            with_zero.samples[0].volume = with_param.samples[0].volume = without.samples[0].volume = 20;
        }
        if (c.remembers) {
            expect_same(with_zero, with_param, 3, c.what);
        } else {
            expect_same(with_zero, without, 3, c.what);
            expect_different(with_zero, with_param, 3, c.what);
        }
    }
}

TEST(ModEffects, TonePortamentoKeepsItsSpeed) {
    ModSong a = two_voice_song(), b = two_voice_song();
    for (ModSong* s : {&a, &b}) {
        modtest::set_cell(*s, 0, 0, 0, {C1, 1, 0, 0});
        modtest::set_cell(*s, 0, 1, 0, {C2, 0, 0x3, 0x08});
    }
    modtest::set_cell(a, 0, 2, 0, {0, 0, 0x3, 0x00});
    modtest::set_cell(b, 0, 2, 0, {0, 0, 0x3, 0x08});
    expect_same(a, b, 4, "3xx");
}

TEST(ModEffects, SlidesStopAtProTrackersRange) {
    // B-3 (113) slid up and C-1 (856) slid down stay where they are: channel
    // 0 slides, channel 3 plays the plain note negated; they cancel.
    for (const auto& [period, effect] : {std::pair<uint16_t, uint8_t>{B3, 0x1}, {C1, 0x2}}) {
        ModSong s = two_voice_song();
        for (int row = 0; row < 4; ++row) modtest::set_cell(s, 0, row, 0, {uint16_t(row == 0 ? period : 0), uint8_t(row == 0), effect, 0x20});
        modtest::set_cell(s, 0, 0, 3, {period, 2, 0, 0});
        EXPECT_EQ(loudest(render(s, 4 * ROW_FRAMES)), 0) << "effect " << int(effect);
    }
    // One step inside the range the slide is heard.
    ModSong s = two_voice_song();
    modtest::set_cell(s, 0, 0, 0, {120, 1, 0x1, 0x01});
    modtest::set_cell(s, 0, 0, 3, {120, 2, 0, 0});
    EXPECT_GT(loudest(render(s, 2 * ROW_FRAMES)), 1000);
}

TEST(ModEffects, SampleNumbersAloneSetTheNewSamplesVolume) {
    // Sample 3 is sample 1's sound at volume 20: a sample number alone sets
    // its volume (the sound, the same, goes on), as C14 does.
    ModSong a = two_voice_song();
    ModSample quiet = modtest::square(32, 100, 20);
    a.samples.push_back(quiet);
    modtest::set_cell(a, 0, 0, 0, {C2, 1, 0, 0});
    modtest::set_cell(a, 0, 1, 0, {0, 3, 0, 0});
    modtest::set_cell(a, 0, 0, 3, {C2, 2, 0, 0});
    modtest::set_cell(a, 0, 1, 3, {0, 0, 0xC, 20});
    EXPECT_EQ(loudest(render(a, 4 * ROW_FRAMES)), 0);
}

TEST(ModEffects, ASampleNumberAloneSwapsTheSampleAtTheLoopsEnd) {
    // Sample 3 is a looped silence. On the Amiga a sample number without a
    // note hands the voice the new sample's loop when the old one ends its
    // pass: the channel falls silent within a loop. Multichannel trackers
    // (no swap) keep the old sample sounding.
    for (const char* signature : {"M.K.", "4CHN"}) {
        ModSong s = two_voice_song();
        s.signature = signature;
        ModSample silence;
        silence.data.assign(32, 0);
        silence.loop_words = 16;
        s.samples.push_back(silence);
        modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
        modtest::set_cell(s, 0, 1, 0, {0, 3, 0, 0});
        const std::vector<int16_t> pcm = render(s, 3 * ROW_FRAMES);
        const bool swaps = std::string(signature) == "M.K.";
        EXPECT_EQ(loudest(pcm, size_t(2 * ROW_FRAMES * 2)) == 0, swaps) << signature;
        EXPECT_GT(loudest(std::vector<int16_t>(pcm.begin(), pcm.begin() + ROW_FRAMES * 2)), 1000) << signature;
    }
}

TEST(ModEffects, OffsetsPastTheEndPlayTheLoopOrNothing) {
    // A 1024-byte sample looped from byte 512: 9FF lies past its end and
    // plays its loop, as 902 (the loop's start) does.
    ModSong looped = two_voice_song();
    ModSample smp;
    for (int k = 0; k < 1024; ++k) smp.data.push_back(int8_t((k / 16) % 2 ? 90 : -90));
    smp.loop_start = 256;
    smp.loop_words = 256;
    looped.samples[0] = smp;
    ModSong at_loop = looped;
    modtest::set_cell(looped, 0, 0, 0, {C2, 1, 0x9, 0xFF});
    modtest::set_cell(at_loop, 0, 0, 0, {C2, 1, 0x9, 0x02});
    expect_same(looped, at_loop, 3, "9xx past a looped sample's end");
    // Without a loop it is silent.
    ModSong plain = two_voice_song();
    plain.samples[0] = smp;
    plain.samples[0].loop_words = 1;
    plain.samples[0].loop_start = 0;
    modtest::set_cell(plain, 0, 0, 0, {C2, 1, 0x9, 0xFF});
    EXPECT_EQ(loudest(render(plain, 3 * ROW_FRAMES)), 0);
    // 900 repeats the last offset.
    ModSong again = at_loop;
    modtest::set_cell(again, 0, 1, 0, {C2, 1, 0x9, 0x00});
    ModSong twice = at_loop;
    modtest::set_cell(twice, 0, 1, 0, {C2, 1, 0x9, 0x02});
    expect_same(again, twice, 3, "900");
}

// The channel's frequency in a render of its left side: zero crossings.
double crossings_per_second(const std::vector<int16_t>& pcm, size_t from_frame, size_t frames) {
    int count = 0;
    for (size_t k = from_frame + 1; k < from_frame + frames; ++k)
        if ((pcm[2 * k - 2] < 0) != (pcm[2 * k] < 0)) ++count;
    return count * 44100.0 / double(frames);
}

TEST(ModPitch, PeriodsPlayAtThePalClock) {
    // A 32-byte cycle at period 428 is 3546895 / 428 / 32 = 258.97 Hz (the
    // NTSC clock would give 261.3): 517.9 crossings a second.
    ModSong s = two_voice_song();
    modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
    const std::vector<int16_t> pcm = render(s, 44100 * 2);
    EXPECT_NEAR(crossings_per_second(pcm, 4410, 44100), 2 * 3546895.0 / 428 / 32, 1.5);
}

TEST(ModPitch, FinetunesUseProTrackersTable) {
    // Finetune +7 plays C-2 at 407 (not 428 x 2^(-7/96) = 406.4 rounded the
    // other way, nor the XM curve); -8 at 453, a semitone down.
    for (const auto& [finetune, period] : {std::pair<uint8_t, double>{7, 407}, {8, 453}, {1, 425}}) {
        ModSong s = two_voice_song();
        s.samples[0].finetune = finetune;
        modtest::set_cell(s, 0, 0, 0, {C2, 1, 0, 0});
        const std::vector<int16_t> pcm = render(s, 44100 * 2);
        EXPECT_NEAR(crossings_per_second(pcm, 4410, 44100), 2 * 3546895.0 / period / 32, 1.5) << int(finetune);
    }
}

TEST(ModPitch, ArpeggioCountsTicksFromTheRowsStart) {
    // Speed 3: tick 0 the note, tick 1 +12 semitones (an octave), tick 2 +0:
    // the octave lies on the middle tick of each row.
    ModSong s = two_voice_song();
    s.samples[0] = modtest::square(4, 100);  // a short cycle: many crossings a tick
    s.samples[0].loop_words = 2;
    s.samples[0].data = {100, 100, -100, -100};
    // A loop of 4 bytes at the start is taken as none by 4-channel files;
    // eight channels keep it.
    s.signature = "8CHN";
    s.channels = 8;
    s.cells.clear();
    modtest::set_cell(s, 0, 0, 0, {C1, 1, 0xF, 3});
    for (int row = 1; row < 4; ++row) modtest::set_cell(s, 0, row, 0, {0, 0, 0x0, 0xC0});
    const std::vector<int16_t> pcm = render(s, 4 * 3 * 882);
    for (int tick = 3; tick < 12; ++tick) {
        // Skip the first 100 frames of a tick (the step changes at its start).
        const double f = crossings_per_second(pcm, size_t(tick * 882 + 100), 700);
        const double base = 2 * 3546895.0 / 856 / 4;
        const double expected = tick % 3 == 1 ? 2 * base : base;
        EXPECT_NEAR(f / expected, 1.0, 0.08) << "tick " << tick;
    }
}

// --- Flow and timing -----------------------------------------------------------

int64_t pass_frames(const ModSong& s) {
    SongPtr song = load(s);
    return song ? xmr_song_pass_frames(song.get()) : -1;
}

TEST(ModFlow, SpeedTempoAndVerticalBlank) {
    ModSong plain;
    plain.samples.push_back(modtest::square(32, 50));
    modtest::set_cell(plain, 0, 0, 0, {C2, 1, 0, 0});
    EXPECT_EQ(pass_frames(plain), 64 * ROW_FRAMES);
    // F00 would stop ProTracker; libopenmpt and this player go on.
    ModSong f00 = plain;
    modtest::set_cell(f00, 0, 10, 1, {0, 0, 0xF, 0x00});
    EXPECT_EQ(pass_frames(f00), 64 * ROW_FRAMES);
    // F40 is 64 BPM: ticks of 2.5 / 64 s.
    ModSong tempo = plain;
    modtest::set_cell(tempo, 0, 0, 1, {0, 0, 0xF, 0x40});
    EXPECT_EQ(pass_frames(tempo), 64 * 6 * (5 * 44100 / (2 * 64)));
    // StarTrekker's songs count the vertical blank: F40 is 64 ticks a row.
    ModSong vblank = tempo;
    vblank.signature = "FLT4";
    EXPECT_EQ(pass_frames(vblank), 64 * 64 * 882);
}

TEST(ModFlow, VerticalBlankTimingIsGuessedFromTheLength) {
    // Speed 10, then F20 on the next row: at 32 BPM a pattern lasts 50 s,
    // read as speed 32 (the vertical blank's 50 Hz) 40.5 s. Ten minutes or
    // more at the tempo, and shorter at the speed: the song is timed by
    // the vertical blank, as libopenmpt guesses; below ten minutes it is
    // not.
    for (const int orders : {11, 13}) {
        ModSong s;
        s.samples.push_back(modtest::square(32, 50));
        s.song_length = uint8_t(orders);
        modtest::set_cell(s, 0, 0, 0, {C2, 1, 0xF, 0x0A});
        modtest::set_cell(s, 0, 1, 0, {0, 0, 0xF, 0x20});
        const int64_t cia_tick = 5 * 44100 / (2 * 32);
        const int64_t expected = orders == 13 ? 13 * (10 + 63 * 32) * 882
                                              : 10 * 882 + 63 * 10 * cia_tick + (orders - 1) * 64 * 10 * cia_tick;
        EXPECT_EQ(pass_frames(s), expected) << orders << " orders";
    }
}

TEST(ModFlow, ALoopAndABreakOnOneRowGoToTheNextOrdersFirstRow) {
    // ProTracker takes the loop's row, clears it, then leaves the pattern
    // for the break: the next order from its first row, whichever channel
    // comes first.
    for (int loop_channel : {0, 1}) {
        ModSong s;
        s.samples.push_back(modtest::square(32, 50));
        s.song_length = 2;
        s.orders[1] = 1;
        modtest::set_cell(s, 0, 0, 0, {C2, 1, 0xE, 0x60});
        modtest::set_cell(s, 0, 4, loop_channel, {0, 0, 0xE, 0x62});
        modtest::set_cell(s, 0, 4, 1 - loop_channel, {0, 0, 0xD, 0x10});
        modtest::set_cell(s, 1, 63, 0, {0, 0, 0, 0});
        SongPtr song = load(s);
        ASSERT_NE(song, nullptr);
        XmrPlayer* player = xmr_player_create(song.get());
        std::vector<int16_t> pcm(size_t(5 * ROW_FRAMES + 100) * 2);
        xmr_player_render(player, pcm.data(), 5 * ROW_FRAMES + 100);
        XmrPosition position;
        xmr_player_position(player, &position);
        xmr_player_free(player);
        EXPECT_EQ(position.order, 1) << "loop on channel " << loop_channel;
        EXPECT_EQ(position.row, 0) << "loop on channel " << loop_channel;
    }
}

// Hard left, right, right, left as on the Amiga; a stereo separation of
// 50 % narrows it to the image libopenmpt and xmp give by default, where the
// far speaker hears a third of the near one.
TEST(ModStereo, ChannelsPlayHardLeftRightRightLeft) {
    for (const int32_t separation : {0, 50}) {
        for (int channel = 0; channel < 4; ++channel) {
            ModSong s;
            s.samples.push_back(modtest::square(32, 100));
            modtest::set_cell(s, 0, 0, channel, {C2, 1, 0, 0});
            const std::vector<int16_t> pcm = render(s, 44100, separation);
            double left = 0, right = 0;
            for (size_t k = 0; k < pcm.size(); k += 2) {
                left += double(pcm[k]) * pcm[k];
                right += double(pcm[k + 1]) * pcm[k + 1];
            }
            const bool on_left = channel == 0 || channel == 3;
            const double ratio = std::sqrt(on_left ? right / left : left / right);
            if (separation == 0) EXPECT_EQ(ratio, 0.0) << "channel " << channel;
            else EXPECT_NEAR(ratio, 1.0 / 3.0, 0.01) << "channel " << channel << " at 50 %";
        }
    }
}

// The song facts count what ProTracker leaves out: E0x (the filter) and EFx
// (its loop inversion); 8xx and E8x pan, unless the song's few small ones
// are markers for a program.
TEST(ModFacts, IgnoredEffectsAreThoseProTrackerLeavesOut) {
    struct Case {
        uint8_t pan;  // the 8xx the song also holds
        uint32_t ignored_8, ignored_e;
    };
    // E80, E01 and EF0 on every case's rows 1-3.
    for (const Case c : {Case{0x80, 0, 2}, Case{0x10, 1, 3}}) {
        ModSong s;
        s.samples.push_back(modtest::square(32, 50));
        modtest::set_cell(s, 0, 0, 0, {C2, 1, 0x8, c.pan});
        modtest::set_cell(s, 0, 1, 0, {0, 0, 0xE, 0x80});
        modtest::set_cell(s, 0, 2, 0, {0, 0, 0xE, 0x01});
        modtest::set_cell(s, 0, 3, 0, {0, 0, 0xE, 0xF0});
        SongPtr song = load(s);
        ASSERT_NE(song, nullptr);
        XmrSongInfo info{};
        xmr_song_info(song.get(), &info);
        EXPECT_EQ(info.ignored_effects[0x8], c.ignored_8) << "8" << std::hex << int(c.pan);
        EXPECT_EQ(info.ignored_effects[0xE], c.ignored_e) << "8" << std::hex << int(c.pan);
    }
}

// --- The corpus -----------------------------------------------------------------

TEST(ModCorpus, EveryModuleLoadsAndPlays) {
    const char* env = std::getenv("XMRING_FORMATS_CORPUS_DIR");
    const std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                                  : std::filesystem::path(XMRING_SOURCE_DIR) / ".." / "shared" / "corpus-formats";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus of MOD files at " << dir;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".mod") continue;
        ++count;
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> image;
        for (int c; (c = std::fgetc(f)) != EOF;) image.push_back(uint8_t(c));
        std::fclose(f);
        XmrLoadError error = XMR_LOAD_OK;
        SongPtr song = load(image, &error);
        ASSERT_NE(song, nullptr) << entry.path() << ": " << xmr_load_error_message(error);
        XmrSongInfo info;
        xmr_song_info(song.get(), &info);
        EXPECT_EQ(info.format, XMR_FORMAT_MOD) << entry.path();
        EXPECT_GT(xmr_song_pass_frames(song.get()), 44100) << entry.path();
        XmrPlayer* player = xmr_player_create(song.get());
        std::vector<int16_t> pcm(size_t(44100 * 10) * 2);
        xmr_player_render(player, pcm.data(), 44100 * 10);
        xmr_player_free(player);
        EXPECT_GT(loudest(pcm), 1000) << entry.path();
    }
    if (count == 0) GTEST_SKIP() << "no .mod file in " << dir;
}

}  // namespace
