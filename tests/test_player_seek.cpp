// Seeking a player: after a seek to any frame, every frame is the one that
// playing from the start gives there. Each seek is held against a continuous
// render of the same song made by another player, so the tests carry their
// own answer; one test shows that a voice put a hair off its place fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "player/player.h"
#include "support/corpus.h"
#include "support/listen.h"
#include "support/songs.h"
#include "support/xm_writer.h"

using namespace xmtest;

namespace {

struct PlayerDeleter {
    void operator()(XmrPlayer* p) const { xmr_player_free(p); }
};
using PlayerPtr = std::unique_ptr<XmrPlayer, PlayerDeleter>;

XmrPlayerOptions options_of(XmrEffects effects, int32_t rate) {
    XmrPlayerOptions options{};
    options.effects = effects;
    options.sample_rate = rate;
    return options;
}

std::vector<float> continuous_float(const Song* song, const XmrPlayerOptions& options, int64_t frames) {
    PlayerPtr player(xmr_player_create_with(song, &options));
    std::vector<float> out(size_t(frames) * 2);
    xmr_player_render_float(player.get(), out.data(), int32_t(frames));
    return out;
}

// What the 16-bit render gives for a float of the float render.
int16_t as_pcm16(float f) {
    const double v = std::nearbyint(double(f) * 32768.0);
    return int16_t(std::clamp(v, -32768.0, 32767.0));
}

// The first frame (from `from`) where the player's next `frames` frames
// differ from the continuous render's, or -1 when they are all equal.
// Alternately 16-bit and float, as `sixteen` says.
int64_t first_difference(XmrPlayer* player, const std::vector<float>& whole, int64_t from,
                         int32_t frames, bool sixteen) {
    if (sixteen) {
        std::vector<int16_t> got(size_t(frames) * 2);
        xmr_player_render(player, got.data(), frames);
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != as_pcm16(whole[size_t(from) * 2 + i])) return from + int64_t(i / 2);
        return -1;
    }
    std::vector<float> got(size_t(frames) * 2);
    xmr_player_render_float(player, got.data(), frames);
    for (size_t i = 0; i < got.size(); ++i) {
        // Bit for bit, so that -0.0 against +0.0 would count too.
        uint32_t a, b;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &whole[size_t(from) * 2 + i], 4);
        if (a != b) return from + int64_t(i / 2);
    }
    return -1;
}

// Seeks to each target in turn, in the order given (so later seeks start from
// copies of the state, or from where the player stands) and holds the next
// frames against the continuous render. Returns a description of the first
// failure, or an empty string.
std::string check_seeks(const Song* song, const XmrPlayerOptions& options, const std::vector<float>& whole,
                        const std::vector<int64_t>& targets, int32_t slice) {
    PlayerPtr player(xmr_player_create_with(song, &options));
    int n = 0;
    for (const int64_t target : targets) {
        if (!xmr_player_seek(player.get(), target)) return "seek to " + std::to_string(target) + " refused";
        if (xmr_player_frame(player.get()) != target)
            return "seek to " + std::to_string(target) + " stands at " + std::to_string(xmr_player_frame(player.get()));
        const int64_t diff = first_difference(player.get(), whole, target, slice, ++n % 3 == 0);
        if (diff >= 0)
            return "after a seek to " + std::to_string(target) + ", frame " + std::to_string(diff) + " differs";
    }
    return "";
}

// Targets spread over [0, end - slice): the edges of blocks and of the
// range, and random frames, shuffled so that seeks go back and forth.
std::vector<int64_t> targets_in(int64_t end, int32_t slice, int random_count, uint32_t seed) {
    const int64_t last = end - slice;
    std::vector<int64_t> t = {0, 1, XMR_BLOCK_FRAMES - 1, XMR_BLOCK_FRAMES, 3 * XMR_BLOCK_FRAMES + 5, last};
    std::mt19937_64 rng(seed);
    for (int i = 0; i < random_count; ++i) t.push_back(int64_t(rng() % uint64_t(last + 1)));
    std::shuffle(t.begin(), t.end(), rng);
    t.insert(t.begin(), last / 2);  // a first seek far in, from the start
    return t;
}

struct CorpusSong {
    std::string name;
    SongPtr song;
};

// The XM corpus, or with formats the MOD and S3M one.
std::vector<CorpusSong> corpus_songs(bool formats = false) {
    std::vector<CorpusSong> songs;
    const std::filesystem::path dir = formats ? formats_corpus_dir() : corpus_dir();
    if (!std::filesystem::is_directory(dir)) return songs;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string ext = e.path().extension().string();
        if (formats ? ext == ".mod" || ext == ".s3m" : ext == ".xm") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        std::ifstream f(p, std::ios::binary);
        const std::vector<char> image((std::istreambuf_iterator<char>(f)), {});
        Song* s = xmr_load_memory(image.data(), image.size(), nullptr);
        if (s) songs.push_back({p.filename().string(), SongPtr(s)});
    }
    return songs;
}

// Each corpus song, in both sets, at 44100 and 48000 Hz: seeks to block
// edges and random frames up to a little past the end of the pass (or the
// first 100 s of a longer song), back and forth, each followed by two blocks
// and a bit, alternately 16-bit and float.
struct SeekCase {
    XmrEffects effects;
    int32_t rate;
};

class SeekCorpus : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekCorpus, EveryFrameAfterASeekIsTheContinuousRendersFrame) {
    const std::vector<CorpusSong> songs = corpus_songs();
    if (songs.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir();
    const XmrPlayerOptions options = options_of(GetParam().effects, GetParam().rate);
    const int32_t slice = 2 * XMR_BLOCK_FRAMES + 37;
    uint32_t seed = 1;
    for (const CorpusSong& cs : songs) {
        const int64_t pass = xmr_song_pass_frames_with(cs.song.get(), &options);
        const int64_t end = std::min<int64_t>(pass + 3 * int64_t(GetParam().rate), 100 * int64_t(GetParam().rate));
        const std::vector<float> whole = continuous_float(cs.song.get(), options, end);
        const std::string failure = check_seeks(cs.song.get(), options, whole, targets_in(end, slice, 10, seed++), slice);
        EXPECT_EQ(failure, "") << cs.name;
    }
}

// The same for every MOD and S3M module of the formats corpus, which play
// the complete set whatever the options ask.
TEST(SeekFormats, EveryFrameAfterASeekIsTheContinuousRendersFrame) {
    const std::vector<CorpusSong> songs = corpus_songs(true);
    if (songs.empty()) GTEST_SKIP() << "no MOD or S3M corpus at " << formats_corpus_dir();
    uint32_t seed = 100;
    for (const int32_t rate : {44100, 48000}) {
        const XmrPlayerOptions options = options_of(XMR_EFFECTS_COMPLETE, rate);
        const int32_t slice = 2 * XMR_BLOCK_FRAMES + 37;
        for (const CorpusSong& cs : songs) {
            const int64_t pass = xmr_song_pass_frames_with(cs.song.get(), &options);
            const int64_t end = std::min<int64_t>(pass + 3 * int64_t(rate), 100 * int64_t(rate));
            const std::vector<float> whole = continuous_float(cs.song.get(), options, end);
            const std::string failure = check_seeks(cs.song.get(), options, whole, targets_in(end, slice, 6, seed++), slice);
            EXPECT_EQ(failure, "") << cs.name << " at " << rate << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothSetsTwoRates, SeekCorpus,
                         ::testing::Values(SeekCase{XMR_EFFECTS_COMPLETE, 44100}, SeekCase{XMR_EFFECTS_REDUCED, 44100},
                                           SeekCase{XMR_EFFECTS_COMPLETE, 48000}, SeekCase{XMR_EFFECTS_REDUCED, 48000}),
                         [](const auto& info) {
                             return std::string(info.param.effects == XMR_EFFECTS_COMPLETE ? "Complete" : "Reduced") +
                                    std::to_string(info.param.rate);
                         });

// A module short enough to play many passes: a looped and a ping-pong sample
// at odd pitches under volume slides, a note delay, a pattern loop and a
// jump back, so that a seek past the pass lands in a later round, where the
// voices stand elsewhere than in the first.
XmSong looping_tune() {
    XmSong s;
    s.num_channels = 3;
    s.song_length = 2;
    s.orders[0] = 0;
    s.orders[1] = 1;
    s.restart_position = 1;
    s.speed = 4;
    s.bpm = 131;
    Grid a(6, 3), b(5, 3);
    a.at(0, 0) = {49, 1, 0, 0, 0};
    a.at(0, 1) = {58, 2, 0x28, 0, 0};
    a.at(2, 2) = {37, 1, 0, 0x0E, 0xD3};  // note delay
    a.at(3, 1) = {0, 0, 0, 0x0A, 0x03};
    b.at(0, 0) = {51, 2, 0, 0x0E, 0x60};
    b.at(1, 1) = {44, 1, 0, 0x01, 0x05};
    b.at(2, 0) = {0, 0, 0, 0x0E, 0x62};  // pattern loop, twice
    b.at(4, 2) = {61, 2, 0, 0x0B, 0x01};  // jump to order 1
    s.patterns = {a.pattern(), b.pattern()};
    std::vector<int8_t> tri(97), wave(211);
    for (int i = 0; i < 97; ++i) tri[i] = int8_t(std::abs(i % 48 - 24) * 5 - 60);
    for (int i = 0; i < 211; ++i) wave[i] = int8_t(std::lround(100.0 * std::sin(i * 0.37)));
    s.instruments = {instrument_with(sample8(tri, 1, 10, 80)), instrument_with(sample8(wave, 2, 31, 150))};
    return s;
}

TEST(Seek, PastTheEndOfThePassLandsWhereLoopingPlayIs) {
    const SongPtr song = load_song(looping_tune());
    ASSERT_TRUE(song);
    for (const XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        const XmrPlayerOptions options = options_of(effects, 0);
        const int64_t pass = xmr_song_pass_frames_with(song.get(), &options);
        ASSERT_GT(pass, 0);
        const int64_t end = 6 * pass;
        const std::vector<float> whole = continuous_float(song.get(), options, end);
        std::vector<int64_t> targets = {pass, pass - 1, 2 * pass + 3, 5 * pass, 3 * pass + XMR_BLOCK_FRAMES / 2};
        std::mt19937_64 rng(7);
        for (int i = 0; i < 30; ++i) targets.push_back(int64_t(rng() % uint64_t(end - 600)));
        EXPECT_EQ(check_seeks(song.get(), options, whole, targets, 500), "") << int(effects);
    }
}

// The comparison above is fine enough to see a voice a 2^-20 frame off its
// place: the same seek with one playing voice nudged that far fails it.
TEST(Seek, AVoiceAHairOffItsPlaceIsCaught) {
    const SongPtr song = load_song(looping_tune());
    ASSERT_TRUE(song);
    const XmrPlayerOptions options = options_of(XMR_EFFECTS_COMPLETE, 0);
    const int64_t target = 20000;
    const std::vector<float> whole = continuous_float(song.get(), options, target + 4000);
    PlayerPtr player(xmr_player_create_with(song.get(), &options));
    ASSERT_TRUE(xmr_player_seek(player.get(), target));
    EXPECT_EQ(first_difference(player.get(), whole, target, 4000, false), -1);

    ASSERT_TRUE(xmr_player_seek(player.get(), target - 2 * XMR_BLOCK_FRAMES));
    // Two blocks before the target the voices are mid-block: nudge the first
    // one playing, then go on to the target as playing would.
    Voice* nudged = nullptr;
    for (Voice& v : player->state.voices.voices)
        if (v.sample && (v.left_target || v.right_target)) {
            nudged = &v;
            break;
        }
    ASSERT_NE(nudged, nullptr);
    nudged->pos_frac += 1u << 12;
    std::vector<float> skipped(size_t(2 * XMR_BLOCK_FRAMES) * 2);
    xmr_player_render_float(player.get(), skipped.data(), 2 * XMR_BLOCK_FRAMES);
    EXPECT_GE(first_difference(player.get(), whole, target, 4000, false), target);
}

TEST(Seek, PositionAndFrameNameTheNewPlace) {
    const SongPtr song = load_song(timed_song());
    ASSERT_TRUE(song);
    for (const XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        const XmrPlayerOptions options = options_of(effects, 0);
        PlayerPtr seeker(xmr_player_create_with(song.get(), &options));
        for (const int64_t target : {int64_t(30000), int64_t(5), int64_t(884 * 7), int64_t(884 * 7 - 1), int64_t(41000)}) {
            // Playing there: the position after the block holding the target.
            PlayerPtr player(xmr_player_create_with(song.get(), &options));
            std::vector<int16_t> pcm(size_t(target + 1) * 2);
            xmr_player_render(player.get(), pcm.data(), int32_t(target + 1));
            XmrPosition want, got;
            xmr_player_position(player.get(), &want);

            ASSERT_TRUE(xmr_player_seek(seeker.get(), target));
            xmr_player_position(seeker.get(), &got);
            EXPECT_EQ(got.order, want.order) << target;
            EXPECT_EQ(got.row, want.row) << target;
            EXPECT_EQ(got.time_ms, want.time_ms) << target;
            EXPECT_EQ(got.block, want.block) << target;
            EXPECT_EQ(xmr_player_frame(seeker.get()), target);
            int16_t one[2];
            xmr_player_render(seeker.get(), one, 1);
            EXPECT_EQ(xmr_player_frame(seeker.get()), target + 1);
        }
    }
}

TEST(Seek, RefusalsChangeNothing) {
    const SongPtr song = load_song(short_tune());
    ASSERT_TRUE(song);
    EXPECT_FALSE(xmr_player_seek(nullptr, 10));
    EXPECT_EQ(xmr_player_frame(nullptr), 0);
    PlayerPtr player(xmr_player_create(song.get()));
    std::vector<int16_t> pcm(1000 * 2);
    xmr_player_render(player.get(), pcm.data(), 1000);
    EXPECT_FALSE(xmr_player_seek(player.get(), -1));
    EXPECT_EQ(xmr_player_frame(player.get()), 1000);
}

// A restart keeps the copies the first seek made, and seeks after it, from
// them or from the start, still land exactly.
TEST(Seek, AfterARestartSeeksStillLandExactly) {
    const SongPtr song = load_song(looping_tune());
    ASSERT_TRUE(song);
    const XmrPlayerOptions options = options_of(XMR_EFFECTS_COMPLETE, 22050);
    const std::vector<float> whole = continuous_float(song.get(), options, 400000);
    PlayerPtr player(xmr_player_create_with(song.get(), &options));
    ASSERT_TRUE(xmr_player_seek(player.get(), 390000));
    xmr_player_restart(player.get());
    EXPECT_EQ(xmr_player_frame(player.get()), 0);
    EXPECT_EQ(first_difference(player.get(), whole, 0, 3000, false), -1);
    for (const int64_t target : {int64_t(250000), int64_t(1234), int64_t(399000 - 500)}) {
        ASSERT_TRUE(xmr_player_seek(player.get(), target));
        EXPECT_EQ(first_difference(player.get(), whole, target, 500, true), -1) << target;
    }
}

}  // namespace
