// Player contexts: block filling (tick boundaries, chunk times, PCM
// conversion), pulling any number of frames, several contexts and threads at
// once, the position snapshot, and the length of a pass. Each rendering is
// held against another made a different way, which must be identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "base/config.h"
#include "player/player.h"
#include "song/song.h"
#include "stream/stream.h"
#include "support/corpus.h"
#include "support/host_stream.h"
#include "support/songs.h"
#include "support/xm_writer.h"
#include "xmring_embedded_song.h"

using namespace xmtest;

namespace {

struct SongDeleter {
    void operator()(Song* s) const { xmr_song_free(s); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

SongPtr load(const std::vector<uint8_t>& image) {
    return SongPtr(xmr_load_memory(image.data(), image.size(), nullptr));
}

SongPtr embedded() { return SongPtr(xmr_load_memory(embedded_song, size_t(embedded_song_size), nullptr)); }

// The song interface's block render: the reference every pull is held to.
std::vector<int16_t> block_render(Song* song, int blocks, std::vector<BlockInfo>* infos = nullptr) {
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    std::vector<int16_t> pcm;
    EXPECT_TRUE(song_render_start(song));
    for (int b = 0; b < blocks; ++b) {
        BlockInfo info;
        const int16_t* block = song_render_block(song, &info);
        pcm.insert(pcm.end(), block, block + BLOCK_FRAMES * 2);
        if (infos) infos->push_back(info);
    }
    song_render_stop(song);
    return pcm;
}

// Pulls `frames` frames in requests of random sizes from 1 frame to several
// blocks.
std::vector<int16_t> pull(XmrPlayer* player, int64_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    int64_t done = 0;
    while (done < frames) {
        int32_t n = rng() % 4 == 0 ? 1 + int32_t(rng() % 8) : 1 + int32_t(rng() % (4 * BLOCK_FRAMES));
        if (n > frames - done) n = int32_t(frames - done);
        xmr_player_render(player, pcm.data() + done * 2, n);
        done += n;
    }
    return pcm;
}

bool any_sound(const std::vector<int16_t>& pcm) {
    for (int16_t v : pcm)
        if (v != 0) return true;
    return false;
}

// --- Block filling ---

// Each chunk's time is rounded by itself: round(chunk * float(1/44100) * 1000).
TEST(BlockFill, ChunkTimesAreRoundedOneByOne) {
    struct Case {
        int32_t left_in_tick;  // frames of the current tick still to play
        int16_t bpm;           // sets the ticks after it
        int32_t expected_ms;
    } cases[] = {
        {0, 125, 20},    // 882 + 2: 20 + 0
        {884, 125, 20},  // one chunk
        {2, 125, 20},    // 2 + 882: 0 + 20
        {23, 125, 21},   // 23 + 861: 1 + 20 (0.52 and 19.52)
        {300, 255, 20},  // 300 + 432 + 152: 7 + 10 + 3
    };
    for (const Case& c : cases) {
        XmSong def = short_tune();
        def.bpm = c.bpm;
        SongPtr song = load(build(def));
        XmrPlayer* player = xmr_player_create(song.get());
        player->state.samples_to_tick = c.left_in_tick;
        int16_t pcm[BLOCK_FRAMES * 2];
        const BlockInfo info = player_fill_block(player, pcm);
        EXPECT_EQ(info.time_ms, c.expected_ms) << c.left_in_tick;
        xmr_player_free(player);
    }
}

// With one tick per row, a block ends on row n - 1 where n is the number of
// ticks started by its end, ceil(frames / tick); the counter left is the rest
// of the last tick.
TEST(BlockFill, TicksStartOnTheirFrames) {
    struct Case {
        int16_t bpm;
        int32_t tick;
    } cases[] = {{125, 882}, {32, 3445}, {124, 889}, {255, 432}};
    for (const Case& c : cases) {
        XmSong def;
        def.num_channels = 1;
        def.speed = 1;
        def.bpm = c.bpm;
        def.song_length = 20;
        def.patterns.push_back(XmPattern{256, {}});
        SongPtr song = load(build(def));
        XmrPlayer* player = xmr_player_create(song.get());
        int16_t pcm[BLOCK_FRAMES * 2];
        for (int64_t b = 0; b < 300; ++b) {
            const BlockInfo info = player_fill_block(player, pcm);
            const int64_t end = (b + 1) * BLOCK_FRAMES;
            const int64_t rows = (end + c.tick - 1) / c.tick - 1;
            ASSERT_EQ(info.order, rows / 256) << c.bpm << " block " << b;
            ASSERT_EQ(info.row, rows % 256) << c.bpm << " block " << b;
            ASSERT_EQ(player->state.samples_to_tick, (c.tick - end % c.tick) % c.tick) << c.bpm;
        }
        xmr_player_free(player);
    }
}

TEST(BlockFill, ClipToPcm16RoundsTiesToEvenAndClamps) {
    // More values than one vector pass, so both the vector loop and the
    // frame-by-frame tail are held to the table.
    const float in[] = {32767.5f, -32768.5f, 0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 40000.f,
                        -1e9f,    3.49f,     3e9f, -2.5f, 32766.5f, -32767.5f, 7.5f, 0.0f,
                        -0.0f,    1e-30f,    -3.5f, 100.5f};
    const int16_t expected[] = {32767, -32768, 0, 2, 2, 0, -2, 32767, -32768, 3,
                                32767, -2, 32766, -32768, 8, 0, 0, 0, -4, 100};
    for (int32_t frames : {10, 9, 4, 1}) {
        int16_t out[20] = {};
        clip_to_pcm16(out, in, frames);
        for (int i = 0; i < 2 * frames; ++i) EXPECT_EQ(out[i], expected[i]) << i << " of " << frames;
    }
    // Beyond the 32-bit range and NaN, the same in the vector loop and the
    // tail: NaN goes where everything below -32768 goes.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float far[] = {nan, -inf, -3e9f, 3e9f, 1e38f, -1e38f, 2147483648.0f, -2147483904.0f};
    const int16_t far_expected[] = {-32768, -32768, -32768, 32767, 32767, -32768, 32767, -32768};
    float far_in[20];
    for (int i = 0; i < 20; ++i) far_in[i] = far[i % 8];
    int16_t far_out[20] = {};
    clip_to_pcm16(far_out, far_in, 10);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(far_out[i], far_expected[i % 8]) << i;

    int16_t untouched[2] = {7, 7};
    clip_to_pcm16(untouched, in, 0);
    clip_to_pcm16(untouched, in, -3);
    clip_to_pcm16(nullptr, in, 1);
    clip_to_pcm16(untouched, nullptr, 1);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[1], 7);
}

// --- Pulling frames ---

// The block render is the song interface's, which plays the reduced set.
constexpr XmrPlayerOptions REDUCED{XMR_EFFECTS_REDUCED, 0, {}, {}};
XmrPlayer* reduced_player(const Song* song) { return xmr_player_create_with(song, &REDUCED); }

TEST(PlayerPull, AnySplitOfRequestsGivesTheBlockRender) {
    SongPtr song = embedded();
    const std::vector<int16_t> expected = block_render(song.get(), 600);
    ASSERT_TRUE(any_sound(expected));
    for (uint32_t seed : {1u, 2u, 3u}) {
        XmrPlayer* player = reduced_player(song.get());
        const std::vector<int16_t> pulled = pull(player, int64_t(expected.size() / 2), seed);
        EXPECT_EQ(pulled, expected) << "seed " << seed;
        xmr_player_restart(player);
        EXPECT_EQ(pull(player, 5000, seed + 10),
                  std::vector<int16_t>(expected.begin(), expected.begin() + 10000));
        xmr_player_free(player);
    }
}

TEST(PlayerPull, OneSongPlayedByTwoContextsAtOnce) {
    SongPtr song = embedded();
    const std::vector<int16_t> expected = block_render(song.get(), 400);
    XmrPlayer* a = reduced_player(song.get());
    XmrPlayer* b = reduced_player(song.get());
    // Interleaved, b a little behind a: neither disturbs the other.
    std::vector<int16_t> pa(expected.size()), pb(expected.size());
    const int64_t frames = int64_t(expected.size() / 2);
    for (int64_t done_a = 0, done_b = 0; done_b < frames;) {
        const int64_t na = std::min<int64_t>(1000, frames - done_a);
        xmr_player_render(a, pa.data() + done_a * 2, int32_t(na));
        done_a += na;
        const int64_t nb = std::min<int64_t>(777, frames - done_b);
        xmr_player_render(b, pb.data() + done_b * 2, int32_t(nb));
        done_b += nb;
    }
    EXPECT_EQ(pa, expected);
    EXPECT_EQ(pb, expected);
    xmr_player_free(a);
    xmr_player_free(b);
}

// Two different songs rendered on two threads at once, each identical to its
// render alone (the thread sanitizer build runs this too).
TEST(PlayerPull, TwoSongsOnTwoThreads) {
    SongPtr first = embedded();
    const std::vector<uint8_t> image = build(short_tune());
    SongPtr second = load(image);
    const int blocks = 500;
    const std::vector<int16_t> alone_first = block_render(first.get(), blocks);
    const std::vector<int16_t> alone_second = block_render(second.get(), blocks);
    std::vector<int16_t> together_first, together_second;
    auto play = [&](Song* song, std::vector<int16_t>* out, uint32_t seed) {
        XmrPlayer* player = reduced_player(song);
        *out = pull(player, int64_t(blocks) * BLOCK_FRAMES, seed);
        xmr_player_free(player);
    };
    std::thread t1(play, first.get(), &together_first, 5u);
    std::thread t2(play, second.get(), &together_second, 6u);
    t1.join();
    t2.join();
    EXPECT_EQ(together_first, alone_first);
    EXPECT_EQ(together_second, alone_second);
    EXPECT_TRUE(any_sound(alone_second));
}

// The same image loaded from memory, through a stream with a user pointer
// and through the stream table plays the same bytes.
TEST(PlayerPull, EveryLoadEntryPointPlaysTheSameSong) {
    const std::vector<uint8_t> image = build(short_tune());
    Song* from_table = load_image(image);
    ASSERT_NE(from_table, nullptr);
    const std::vector<int16_t> expected = block_render(from_table, 200);
    song_free(from_table);

    HostStream host{&image};
    const XmrStream stream = xmr_stream_of(&host);
    XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
    SongPtr from_stream(xmr_load_stream(&stream, &error));
    ASSERT_EQ(error, XMR_LOAD_OK);
    SongPtr from_memory = load(image);
    ASSERT_NE(from_memory, nullptr);
    for (Song* song : {from_stream.get(), from_memory.get()}) {
        XmrPlayer* player = reduced_player(song);
        EXPECT_EQ(pull(player, 200 * BLOCK_FRAMES, 9), expected);
        xmr_player_free(player);
    }
}

TEST(PlayerPull, NullArgumentsDoNothing) {
    EXPECT_EQ(xmr_player_create(nullptr), nullptr);
    xmr_player_free(nullptr);
    xmr_player_restart(nullptr);
    int16_t pcm[4] = {1, 2, 3, 4};
    xmr_player_render(nullptr, pcm, 2);
    EXPECT_EQ(pcm[0], 1);
    XmrPosition position{1, 2, 3, 4};
    xmr_player_position(nullptr, &position);
    EXPECT_EQ(position.block, 0);
}

// --- The position snapshot ---

TEST(PlayerPosition, NamesTheBlockOfTheLastFrame) {
    SongPtr song = embedded();
    std::vector<BlockInfo> infos;
    block_render(song.get(), 10, &infos);
    XmrPlayer* player = xmr_player_create(song.get());
    XmrPosition p;
    xmr_player_position(player, &p);
    EXPECT_EQ(p.time_ms, 0);
    std::vector<int16_t> pcm(3 * BLOCK_FRAMES * 2);
    struct Step {
        int32_t frames;
        int64_t block;
    } steps[] = {{1, 0}, {BLOCK_FRAMES - 1, 0}, {1, 1}, {2 * BLOCK_FRAMES - 1, 2}, {3, 3}};
    for (const Step& s : steps) {
        xmr_player_render(player, pcm.data(), s.frames);
        xmr_player_position(player, &p);
        EXPECT_EQ(p.block, s.block);
        EXPECT_EQ(p.time_ms, infos[size_t(s.block)].time_ms);
        EXPECT_EQ(p.order, infos[size_t(s.block)].order);
        EXPECT_EQ(p.row, infos[size_t(s.block)].row);
    }
    xmr_player_free(player);
}

// Read on one thread while another renders: every snapshot's fields are
// those of the block it names.
TEST(PlayerPosition, NeverTornWhileAnotherThreadRenders) {
    SongPtr song = embedded();
    const int blocks = 3000;
    std::vector<BlockInfo> infos;
    block_render(song.get(), blocks, &infos);
    XmrPlayer* player = reduced_player(song.get());
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<int16_t> pcm(BLOCK_FRAMES * 2);
        for (int b = 0; b < blocks; ++b) xmr_player_render(player, pcm.data(), BLOCK_FRAMES);
        done = true;
    });
    int64_t reads = 0, last_block = 0;
    while (!done) {
        XmrPosition p;
        xmr_player_position(player, &p);
        if (p.time_ms == 0) continue;
        ASSERT_GE(p.block, last_block);
        ASSERT_LT(p.block, blocks);
        const BlockInfo& want = infos[size_t(p.block)];
        ASSERT_EQ(p.time_ms, want.time_ms);
        ASSERT_EQ(p.order, want.order);
        ASSERT_EQ(p.row, want.row);
        last_block = p.block;
        ++reads;
    }
    renderer.join();
    EXPECT_GT(reads, 0);
    xmr_player_free(player);
}

// --- The length of a pass ---

// Frames until the tick that moves play from the last order back to the
// restart position, counted by the sequencer itself, and of the loop after.
struct Walk {
    int64_t pass, loop;
};
Walk walk_with_the_sequencer(const Song* song) {
    VoiceTable table{};
    voice_table_reset(&table);
    Sequencer seq{};
    seq_start(&seq, song, &table);
    Walk w{-1, -1};
    int64_t frames = 0, wrap_at = -1;
    for (int64_t guard = 0; guard < 50'000'000; ++guard) {
        const bool wraps = seq.tick == 0 && seq.next_row == 0 && seq.next_order >= 0 &&
                           seq.next_order <= seq.order;
        if (wraps) {
            if (wrap_at < 0) {
                wrap_at = frames;
                w.pass = frames;
            } else {
                w.loop = frames - wrap_at;
                return w;
            }
        }
        seq_tick(&seq);
        frames += seq.samples_per_tick;
    }
    return w;
}

TEST(SongTiming, PassAndLoopWorkedOutByHand) {
    SongPtr song = load(build(timed_song()));
    EXPECT_EQ(seq_tick_frames(150, MIX_RATE), 735);
    EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &REDUCED), TIMED_PASS_FRAMES);
    EXPECT_EQ(xmr_song_loop_frames_with(song.get(), &REDUCED), TIMED_LOOP_FRAMES);
    EXPECT_EQ(xmr_song_pass_frames(song.get()), TIMED_COMPLETE_PASS_FRAMES);
    EXPECT_EQ(xmr_song_loop_frames(song.get()), TIMED_COMPLETE_LOOP_FRAMES);
    const Walk w = walk_with_the_sequencer(song.get());
    EXPECT_EQ(w.pass, TIMED_PASS_FRAMES);
    EXPECT_EQ(w.loop, TIMED_LOOP_FRAMES);
}

TEST(SongTiming, EqualsTheSequencersOwnWalk) {
    std::vector<SongPtr> songs;
    songs.push_back(embedded());
    songs.push_back(load(build(short_tune())));
    const std::filesystem::path dir = corpus_dir();
    if (std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".xm") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
            songs.push_back(load(image));
        }
    } else {
        std::cout << "no corpus at " << dir << ": only the built-in songs\n";
    }
    for (const SongPtr& song : songs) {
        ASSERT_NE(song, nullptr);
        const Walk w = walk_with_the_sequencer(song.get());
        EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &REDUCED), w.pass) << song->title;
        EXPECT_EQ(xmr_song_loop_frames_with(song.get(), &REDUCED), w.loop) << song->title;
    }
}

// --- Output rates and float output ---

// The timed song (support/songs.h) plays 18 ticks at 125 BPM and 21 at 150
// with the reduced set, 30 and 33 with the complete set. At every rate a
// reduced tick is 2.5 / bpm seconds rounded half up, a complete one
// truncated, as at 44100 Hz; a rate outside the range is taken as its limit.
TEST(PlayerRate, PassLengthsFollowTheTickLengthsOfEachRate) {
    SongPtr song = load(build(timed_song()));
    auto rounded = [](int64_t rate, int64_t bpm) { return (5 * rate + bpm) / (2 * bpm); };
    auto truncated = [](int64_t rate, int64_t bpm) { return 5 * rate / (2 * bpm); };
    struct Case {
        int32_t asked, rate;
    } cases[] = {{8000, 8000}, {11025, 11025}, {22050, 22050}, {0, 44100}, {44100, 44100},
                 {48000, 48000}, {96000, 96000}, {192000, 192000}, {1, 8000}, {10000000, 192000}};
    for (const Case& c : cases) {
        const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, c.asked, {}, {}}, complete{XMR_EFFECTS_COMPLETE, c.asked, {}, {}};
        EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &reduced),
                  18 * rounded(c.rate, 125) + 21 * rounded(c.rate, 150)) << c.asked;
        EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &complete),
                  30 * truncated(c.rate, 125) + 33 * truncated(c.rate, 150)) << c.asked;
    }
}

// A song keeps its pitch and its time at every rate: a 32-frame square wave
// played at 8363 Hz (C-4) sounds at 261 Hz, and the position's time after
// a second of sound is a second.
TEST(PlayerRate, PitchAndTimeAreTheSameAtEveryRate) {
    XmSong def;
    def.num_channels = 1;
    Grid g(64, 1);
    g.at(0, 0) = {49, 1, 0, 0, 0};
    def.patterns = {g.pattern()};
    std::vector<int8_t> square(32);
    for (int k = 0; k < 32; ++k) square[k] = k < 16 ? 100 : -100;
    def.instruments = {instrument_with(sample8(square, 1, 0, 32))};
    SongPtr song = load(build(def));
    for (XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        for (int32_t rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
            const XmrPlayerOptions options{effects, rate, {}, {}};
            XmrPlayer* player = xmr_player_create_with(song.get(), &options);
            std::vector<int16_t> pcm(size_t(rate) * 2);
            xmr_player_render(player, pcm.data(), rate);
            XmrPosition where;
            xmr_player_position(player, &where);
            xmr_player_free(player);
            int rises = 0;
            for (int32_t k = 1; k < rate; ++k) rises += pcm[size_t(k - 1) * 2] < 0 && pcm[size_t(k) * 2] >= 0;
            EXPECT_NEAR(rises, 8363.0 / 32, 2) << rate << " Hz, effects " << effects;
            // The position names the end of the block that holds the last
            // frame: the frames of whole blocks, in ms. At 44100 Hz the time
            // is the song interface's sum of rounded chunk times, which
            // drifts a little from that.
            const int64_t blocks = (rate + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
            const int64_t exact_ms = blocks * BLOCK_FRAMES * 1000 / rate;
            EXPECT_NEAR(where.time_ms, exact_ms, rate == 44100 ? 10 : 0) << rate;
        }
    }
}

// Several channels of a full-scale square: the 16-bit render clips, the float
// one goes beyond 1.0; rounded and clamped as the engine does, the floats
// give the 16-bit render exactly, whatever mix of calls pulls them.
TEST(PlayerFloat, RoundsBackToTheSixteenBitRender) {
    XmSong def;
    def.num_channels = 6;
    Grid g(16, 6);
    for (int c = 0; c < 6; ++c) g.at(c, c) = {uint8_t(37 + 7 * c), 1, 0, 0, 0};
    def.patterns = {g.pattern()};
    std::vector<int8_t> square(64);
    for (int k = 0; k < 64; ++k) square[k] = k < 32 ? 127 : -128;
    def.instruments = {instrument_with(sample8(square, 1, 0, 64))};
    SongPtr song = load(build(def));
    const int64_t frames = 3 * 44100;
    for (XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        for (int32_t rate : {44100, 48000}) {
            const XmrPlayerOptions options{effects, rate, {}, {}};
            XmrPlayer* reference = xmr_player_create_with(song.get(), &options);
            std::vector<int16_t> expected(size_t(frames) * 2);
            xmr_player_render(reference, expected.data(), int32_t(frames));
            xmr_player_free(reference);

            XmrPlayer* player = xmr_player_create_with(song.get(), &options);
            std::vector<int16_t> got(size_t(frames) * 2);
            std::vector<float> floats;
            std::mt19937 rng(rate + effects);
            float loudest = 0;
            for (int64_t done = 0; done < frames;) {
                int32_t n = 1 + int32_t(rng() % (3 * BLOCK_FRAMES));
                if (n > frames - done) n = int32_t(frames - done);
                if (rng() % 3 == 0) {
                    xmr_player_render(player, got.data() + done * 2, n);
                } else {
                    floats.resize(size_t(n) * 2);
                    xmr_player_render_float(player, floats.data(), n);
                    for (int32_t i = 0; i < n * 2; ++i) {
                        loudest = std::max(loudest, std::abs(floats[size_t(i)]));
                        const double v = std::nearbyint(double(floats[size_t(i)]) * 32768.0);
                        got[size_t(done * 2 + i)] = int16_t(std::clamp(v, -32768.0, 32767.0));
                    }
                }
                done += n;
            }
            xmr_player_free(player);
            EXPECT_EQ(got, expected) << rate << " Hz, effects " << effects;
            EXPECT_GT(loudest, 1.0f) << rate;
            EXPECT_TRUE(std::count(expected.begin(), expected.end(), int16_t(32767)) > 0);
        }
    }
}

// At 44100 Hz, asked for or by default, every byte is as it was.
TEST(PlayerRate, AskingFor44100IsTheDefault) {
    SongPtr song = load(build(short_tune()));
    for (XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        const XmrPlayerOptions by_default{effects, 0, {}, {}}, asked{effects, 44100, {}, {}};
        XmrPlayer* a = xmr_player_create_with(song.get(), &by_default);
        XmrPlayer* b = xmr_player_create_with(song.get(), &asked);
        EXPECT_EQ(pull(a, 3 * 44100, 1), pull(b, 3 * 44100, 2));
        xmr_player_free(a);
        xmr_player_free(b);
    }
}

// --- Facts for tools ---

TEST(SongInfo, HeaderFactsAndIgnoredEffects) {
    XmSong def = short_tune();
    def.title = "A Title";
    def.tracker = "Some Tracker 1.0";
    Grid c(2, 2);
    c.at(0, 0) = {0, 0, 0, 0x0E, 0x61};  // pattern loop: reduced set ignores
    c.at(0, 1) = {0, 0, 0, 0x0E, 0x60};
    c.at(1, 0) = {0, 0, 0, 0x0B, 0x00};  // position jump: reduced set ignores
    c.at(1, 1) = {0, 0, 0, 0x04, 0x11};  // vibrato: played by both
    def.patterns.push_back(c.pattern());
    SongPtr song = load(build(def));
    XmrSongInfo info;
    xmr_song_info_with(song.get(), &REDUCED, &info);
    EXPECT_STREQ(info.title, "A Title");
    EXPECT_STREQ(info.tracker, "Some Tracker 1.0");
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.patterns, 3);
    EXPECT_EQ(info.instruments, 2);
    EXPECT_EQ(info.samples, 2);
    EXPECT_EQ(info.song_length, 2);
    EXPECT_EQ(info.speed, 3);
    EXPECT_EQ(info.bpm, 125);
    EXPECT_TRUE(info.linear_frequencies);
    EXPECT_EQ(info.orders[1], 1);
    EXPECT_EQ(info.pattern_rows[0], 8);
    EXPECT_EQ(info.pattern_rows[2], 2);
    EXPECT_EQ(info.ignored_effects[0x0E], 2u);
    EXPECT_EQ(info.ignored_effects[0x0B], 1u);
    uint32_t ignored = 0;
    for (uint32_t n : info.ignored_effects) ignored += n;
    EXPECT_EQ(ignored, 3u);
    xmr_song_info(song.get(), &info);
    for (int e = 0; e < 256; ++e) EXPECT_EQ(info.ignored_effects[e], 0u) << e;
}

// What each set leaves out: the reduced set releases on the row tick whatever
// K's parameter says, so only K00 counts as played there; the complete set
// leaves out only what FastTracker 2 ignores too.
TEST(SongInfo, IgnoredEffectsOfEachSet) {
    XmSong def = short_tune();
    Grid c(3, 2);
    c.at(0, 0) = {0, 0, 0, 0x14, 0x00};  // K00: played by both
    c.at(0, 1) = {0, 0, 0, 0x14, 0x03};  // K03: complete only
    c.at(1, 0) = {0, 0, 0, 0x0E, 0x81};  // E8x: neither
    c.at(1, 1) = {0, 0, 0, 0x21, 0x35};  // X3x: neither
    c.at(2, 0) = {0, 0, 0, 0x21, 0x15};  // X1x: complete only
    c.at(2, 1) = {0, 0, 0, 0x18, 0x10};  // an unassigned letter: neither
    def.patterns.push_back(c.pattern());
    SongPtr song = load(build(def));
    XmrSongInfo reduced, complete;
    xmr_song_info_with(song.get(), &REDUCED, &reduced);
    xmr_song_info(song.get(), &complete);
    EXPECT_EQ(reduced.ignored_effects[0x14], 1u);
    EXPECT_EQ(complete.ignored_effects[0x14], 0u);
    EXPECT_EQ(reduced.ignored_effects[0x21], 2u);
    EXPECT_EQ(complete.ignored_effects[0x21], 1u);
    EXPECT_EQ(complete.ignored_effects[0x0E], 1u);
    EXPECT_EQ(complete.ignored_effects[0x18], 1u);
}

}  // namespace

// --- Render settings ---

namespace {

std::vector<float> render_float(const Song* song, const XmrRenderSettings& render, int64_t frames) {
    XmrPlayerOptions options{};
    options.render = render;
    XmrPlayer* player = xmr_player_create_with(song, &options);
    std::vector<float> out(size_t(frames) * 2);
    xmr_player_render_float(player, out.data(), int32_t(frames));
    xmr_player_free(player);
    return out;
}

XmrRenderSettings muting(uint64_t muted) {
    XmrRenderSettings r{};
    r.muted = muted;
    return r;
}

XmrRenderSettings soloing(uint64_t solo) {
    XmrRenderSettings r{};
    r.solo = solo;
    return r;
}

// Six channels, each holding one note from row 0 through the pattern (so
// each sounds on one voice): its own 16-bit sample, pitch and side.
XmSong six_held_notes() {
    XmSong def;
    def.num_channels = 6;
    Grid g(32, 6);
    for (int c = 0; c < 6; ++c) g.at(0, c) = {uint8_t(40 + 5 * c), uint8_t(c + 1), uint8_t(0x20 + 8 * c), 0, 0};
    def.patterns = {g.pattern()};
    std::mt19937 rng(6);
    for (int c = 0; c < 6; ++c) {
        std::vector<int16_t> frames(size_t(100 + 37 * c));
        for (auto& f : frames) f = int16_t(int32_t(rng() % 50000) - 25000);
        XmSample s = sample16(frames, c % 2 ? 2 : 1, 0, uint32_t(frames.size()));
        s.panning = uint8_t(20 + 43 * c);
        def.instruments.push_back(instrument_with(s));
    }
    return def;
}

// The mixer adds each voice's contribution to a frame in voice order,
// rounding the sum to single precision after each; a voice's contribution
// is the same in every render. So a render is its exact sum of contributions
// off by at most one rounding per contribution, each at most 2^-24 (2^-24 +
// 2^-53 through double) of a sum no larger than T, the sum of the
// contributions' sizes. With channels M muted (A) and the others (B), the
// whole render F keeps |F - (A + B)| <= 2 n 2^-24 T, a hair more, for n
// sounding voices. Here each channel sounds on one voice, so T is the sum
// of the sizes of the channels' solo renders. Muting nothing or everything
// is exact.
TEST(RenderSettings, ComplementaryMutesAddUpToTheWholeRender) {
    SongPtr song = load(build(six_held_notes()));
    ASSERT_NE(song, nullptr);
    const int64_t frames = 40000;
    const auto whole = render_float(song.get(), {}, frames);
    std::vector<std::vector<float>> solo;
    for (int c = 0; c < 6; ++c) solo.push_back(render_float(song.get(), soloing(1u << c), frames));
    double largest_difference = 0;
    for (const uint32_t m : {0x01u, 0x15u, 0x33u, 0x1Eu, 0x20u}) {
        const auto a = render_float(song.get(), muting(m), frames);
        const auto b = render_float(song.get(), muting(~m), frames);
        for (size_t k = 0; k < whole.size(); ++k) {
            double t = 0;
            for (const auto& s : solo) t += std::fabs(double(s[k]));
            const double bound = 2 * 6 * 0x1p-24 * t * (1 + 0x1p-20);
            const double difference = std::fabs(double(whole[k]) - (double(a[k]) + double(b[k])));
            ASSERT_LE(difference, bound) << "mask " << m << " value " << k;
            largest_difference = std::max(largest_difference, difference);
        }
    }
    // The bound is not idle: the sums do round apart.
    EXPECT_GT(largest_difference, 0.0);
    EXPECT_EQ(render_float(song.get(), muting(0), frames), whole);
    EXPECT_EQ(render_float(song.get(), soloing(0x3F), frames), whole);
    EXPECT_EQ(render_float(song.get(), muting(0x3F), frames), std::vector<float>(whole.size(), 0.0f));
    // Solo names the channels heard, less those muted.
    XmrRenderSettings both{};
    both.solo = 0x03;
    both.muted = 0x02;
    EXPECT_EQ(render_float(song.get(), both, frames), solo[0]);
}

// Channel 2 sets speed 3 on row 2 and jumps from row 5 of order 0 to order
// 2 (so order 1 never plays), whose row 3 sets 150 BPM and row 7 jumps back
// to order 0; it also plays a note. Muted, or left out of a solo, it steers
// the song just the same: every block's position is the same, and only the
// sound differs.
TEST(RenderSettings, ASilentChannelStillSteersTheSong) {
    XmSong def;
    def.num_channels = 3;
    def.song_length = 3;
    def.orders[0] = 0;
    def.orders[1] = 1;
    def.orders[2] = 2;
    Grid p0(8, 3), p1(8, 3), p2(8, 3);
    p0.at(0, 0) = {49, 1, 0, 0, 0};
    p0.at(0, 1) = {56, 1, 0, 0, 0};
    p0.at(2, 1) = {0, 0, 0, 0x0F, 3};
    p0.at(5, 1) = {0, 0, 0, 0x0B, 2};
    p1.at(0, 0) = {61, 1, 0, 0, 0};
    p2.at(0, 2) = {52, 1, 0, 0, 0};
    p2.at(3, 1) = {0, 0, 0, 0x0F, 150};
    p2.at(7, 1) = {0, 0, 0, 0x0B, 0};
    def.patterns = {p0.pattern(), p1.pattern(), p2.pattern()};
    std::vector<int8_t> saw(50);
    for (int k = 0; k < 50; ++k) saw[k] = int8_t(k * 5 - 125);
    def.instruments = {instrument_with(sample8(saw, 1, 0, 50))};
    SongPtr song = load(build(def));
    ASSERT_NE(song, nullptr);

    auto play = [&](const XmrRenderSettings& render, std::vector<int16_t>* pcm) {
        XmrPlayerOptions options{};
        options.render = render;
        XmrPlayer* player = xmr_player_create_with(song.get(), &options);
        std::vector<std::array<int64_t, 4>> positions;
        std::vector<int16_t> block(BLOCK_FRAMES * 2);
        for (int b = 0; b < 120; ++b) {
            xmr_player_render(player, block.data(), BLOCK_FRAMES);
            pcm->insert(pcm->end(), block.begin(), block.end());
            XmrPosition at;
            xmr_player_position(player, &at);
            positions.push_back({at.order, at.row, at.time_ms, at.block});
        }
        xmr_player_free(player);
        return positions;
    };
    std::vector<int16_t> heard, muted, soloed;
    const auto expected = play({}, &heard);
    for (const auto& p : expected) ASSERT_NE(p[0], 1) << "order 1 played at block " << p[3];
    EXPECT_EQ(play(muting(0x2), &muted), expected);
    EXPECT_EQ(play(soloing(0x5), &soloed), expected);
    EXPECT_EQ(muted, soloed);
    EXPECT_NE(muted, heard);
    EXPECT_TRUE(any_sound(muted));
    // The bits of channels the song lacks, up to the 64th, change nothing.
    std::vector<int16_t> high_muted, high_soloed;
    EXPECT_EQ(play(muting(0x2 | ~uint64_t(0) << 3), &high_muted), expected);
    EXPECT_EQ(play(soloing(0x5 | uint64_t(1) << 63), &high_soloed), expected);
    EXPECT_EQ(high_muted, muted);
    EXPECT_EQ(high_soloed, muted);
}

// Energy of frames of one side above `from` (a fraction of the rate), as a
// share of all its energy: a Hann window, the DFT bins from there up.
double energy_above(const std::vector<float>& stereo, size_t first, size_t n, double from) {
    std::vector<double> x(n), cosines(n), sines(n);
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        x[i] = w * stereo[2 * (first + i)];
        total += x[i] * x[i];
        cosines[i] = std::cos(2 * std::numbers::pi * double(i) / double(n));
        sines[i] = std::sin(2 * std::numbers::pi * double(i) / double(n));
    }
    double above = 0;
    for (size_t k = size_t(std::ceil(from * double(n))); k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t t = (k * i) % n;
            re += x[i] * cosines[t];
            im -= x[i] * sines[t];
        }
        above += (k == n / 2 ? 1 : 2) * (re * re + im * im);
    }
    return above / (double(n) * total);
}

// A sine of 0.3 cycles a frame (6 cycles in a loop of 20 frames, the sine
// going on for 10 frames either side, so that reads reaching past the loop
// read it too) played at E-5, 21070 Hz: the sample holds nothing above its
// half, 10535 Hz, and what the output has above 11000 Hz comes from the
// reading between frames: about 3.5 % of the energy with the line, less than
// half that with the cubic, 0.0005 % with the sinc; frame by frame has the
// most.
TEST(RenderSettings, BandLimitedReadsAliasLess) {
    XmSong def;
    def.num_channels = 1;
    Grid g(64, 1);
    g.at(0, 0) = {65, 1, 0, 0, 0};
    def.patterns = {g.pattern()};
    std::vector<int16_t> sine(40);
    for (int k = 0; k < 40; ++k)
        sine[size_t(k)] = int16_t(std::lround(20000 * std::sin(2 * std::numbers::pi * 0.3 * k)));
    def.instruments = {instrument_with(sample16(sine, 1, 10, 20))};
    SongPtr song = load(build(def));
    ASSERT_NE(song, nullptr);
    double share[4];
    for (const int32_t method : {XMR_INTERPOLATION_NONE, XMR_INTERPOLATION_LINEAR, XMR_INTERPOLATION_CUBIC,
                                 XMR_INTERPOLATION_SINC}) {
        XmrRenderSettings render{};
        render.interpolation = XmrInterpolation(method);
        const auto out = render_float(song.get(), render, 4096 + 4096);
        share[method] = energy_above(out, 4096, 4096, 11000.0 / 44100.0);
    }
    const double linear = share[XMR_INTERPOLATION_LINEAR];
    EXPECT_GT(share[XMR_INTERPOLATION_NONE], linear);
    EXPECT_LT(share[XMR_INTERPOLATION_CUBIC], linear / 2);
    EXPECT_LT(share[XMR_INTERPOLATION_SINC], linear / 1000);
}

// Gain and width worked out by hand: each frame (L, R) becomes (d L + c R,
// c L + d R), d = g (100 + w) / 200, c = g (100 - w) / 200, with g =
// 10^(dB/20) in single precision and w the width in percent. -6.0206 dB is
// 0.5 to single precision, +6.0206 dB is 2, -12.0412 dB is 0.25; -60 dB, the
// lowest, is 0.001 rounded, +24 dB, the highest, 15.848932. Defaults leave
// every byte as it is.
TEST(RenderSettings, GainAndWidthWorkedOutByHand) {
    XmSong def = six_held_notes();
    SongPtr song = load(build(def));
    ASSERT_NE(song, nullptr);
    const int64_t frames = 20000;
    const auto plain = render_float(song.get(), {}, frames);
    struct Case {
        float gain_db;
        int32_t width;
        float direct, cross;
    } cases[] = {
        {-6.0206f, 0, 0.5f, 0.0f},     {6.0206f, 100, 2.0f, 0.0f},   {-12.0412f, 100, 0.25f, 0.0f},
        {0.0f, -1, 0.5f, 0.5f},        {0.0f, -100, 0.5f, 0.5f},     {0.0f, 50, 0.75f, 0.25f},
        {0.0f, 150, 1.25f, -0.25f},    {0.0f, 200, 1.5f, -0.5f},     {0.0f, 1000, 1.5f, -0.5f},
        {-6.0206f, -1, 0.25f, 0.25f},  {-60.0f, 100, 0.001f, 0.0f},  {-100.0f, 0, 0.001f, 0.0f},
        {24.0f, 100, 15.848932f, 0.0f}, {1e9f, 0, 15.848932f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain_db << " dB, width " << c.width);
        XmrRenderSettings render{};
        render.gain_db = c.gain_db;
        render.stereo_separation = c.width;
        const auto got = render_float(song.get(), render, frames);
        for (size_t k = 0; k < got.size(); k += 2) {
            const double l = plain[k], r = plain[k + 1];
            ASSERT_EQ(got[k], float(double(c.direct) * l + double(c.cross) * r)) << k;
            ASSERT_EQ(got[k + 1], float(double(c.cross) * l + double(c.direct) * r)) << k;
            if (c.direct == c.cross) {
                ASSERT_EQ(got[k], got[k + 1]) << k;
            }
        }
    }

    // The defaults, however written, and an interpolation out of range.
    std::vector<int16_t> expected(size_t(frames) * 2);
    XmrPlayer* reference = xmr_player_create(song.get());
    xmr_player_render(reference, expected.data(), int32_t(frames));
    xmr_player_free(reference);
    XmrRenderSettings defaults[5] = {};
    defaults[1].gain_db = std::numeric_limits<float>::quiet_NaN();
    defaults[2].stereo_separation = 100;
    defaults[3].solo = 0xFFFFFFFF;
    const int32_t unknown = 7;  // as a C host may store it
    std::memcpy(&defaults[4].interpolation, &unknown, sizeof unknown);
    for (const XmrRenderSettings& render : defaults) {
        XmrPlayerOptions options{};
        options.render = render;
        XmrPlayer* player = xmr_player_create_with(song.get(), &options);
        EXPECT_EQ(pull(player, frames, 5), expected);
        xmr_player_free(player);
    }
}

// A change while playing holds from the next block mixed: the rest of the
// block under way sounds as before, and the silent voices move on so
// exactly that when the settings come back the song sounds as if they never
// changed. Also between float and 16-bit requests.
TEST(RenderSettings, ChangesHoldFromTheNextBlock) {
    SongPtr song = load(build(six_held_notes()));
    ASSERT_NE(song, nullptr);
    std::vector<int16_t> expected(size_t(5 * BLOCK_FRAMES) * 2);
    XmrPlayer* reference = xmr_player_create(song.get());
    xmr_player_render(reference, expected.data(), 5 * BLOCK_FRAMES);
    xmr_player_free(reference);

    XmrPlayer* player = xmr_player_create(song.get());
    std::vector<int16_t> got(expected.size());
    xmr_player_render(player, got.data(), 100);
    const XmrRenderSettings silence = muting(0xFFFFFFFF);
    xmr_player_set_render(player, &silence);
    xmr_player_render(player, got.data() + 200, 2 * BLOCK_FRAMES - 100);
    xmr_player_set_render(player, nullptr);
    std::vector<float> floats(size_t(3 * BLOCK_FRAMES) * 2);
    xmr_player_render_float(player, floats.data(), 3 * BLOCK_FRAMES);
    xmr_player_free(player);
    for (size_t i = 0; i < floats.size(); ++i)
        got[size_t(4 * BLOCK_FRAMES) + i] =
            int16_t(std::clamp(std::nearbyint(floats[i] * 32768.0), -32768.0, 32767.0));

    const auto block = [](const std::vector<int16_t>& pcm, int b) {
        return std::vector<int16_t>(pcm.begin() + 2 * b * BLOCK_FRAMES, pcm.begin() + 2 * (b + 1) * BLOCK_FRAMES);
    };
    EXPECT_EQ(block(got, 0), block(expected, 0));
    EXPECT_EQ(block(got, 1), std::vector<int16_t>(2 * BLOCK_FRAMES, 0));
    for (int b = 2; b < 5; ++b) EXPECT_EQ(block(got, b), block(expected, b)) << b;
    EXPECT_TRUE(any_sound(block(expected, 1)));
}

// A seek lands on the same frame whatever the settings: played with them
// from the start, or sought to with them, the frames are the same.
TEST(RenderSettings, SeekingPlaysAsPlayingThereWithTheSettings) {
    SongPtr song = load(build(six_held_notes()));
    ASSERT_NE(song, nullptr);
    XmrRenderSettings render{};
    render.muted = 0x05;
    render.gain_db = -3.0f;
    render.stereo_separation = 60;
    render.interpolation = XMR_INTERPOLATION_SINC;
    const int64_t target = 23456, frames = 30000;
    XmrPlayerOptions options{};
    options.render = render;
    XmrPlayer* from_start = xmr_player_create_with(song.get(), &options);
    const auto expected = pull(from_start, frames, 3);
    xmr_player_free(from_start);

    XmrPlayer* player = xmr_player_create(song.get());
    ASSERT_TRUE(xmr_player_seek(player, 2 * target));
    xmr_player_set_render(player, &render);
    ASSERT_TRUE(xmr_player_seek(player, target));
    const auto got = pull(player, frames - target, 4);
    xmr_player_free(player);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 2 * target));
}

}  // namespace

// --- Channel levels ---

namespace {

// Levels after `frames` frames from the start, and the position they go with.
std::array<uint8_t, XMR_MAX_CHANNELS> levels_after(const Song* song, XmrEffects effects, int32_t frames,
                                                   XmrPosition* position = nullptr, uint64_t muted = 0) {
    XmrPlayerOptions options{effects, 0, {}, {}};
    options.render.muted = muted;
    XmrPlayer* player = xmr_player_create_with(song, &options);
    std::vector<float> out(size_t(frames) * 2);
    xmr_player_render_float(player, out.data(), frames);
    std::array<uint8_t, XMR_MAX_CHANNELS> levels;
    levels.fill(0xEE);
    xmr_player_channel_levels(player, levels.data());
    if (position) xmr_player_position(player, position);
    xmr_player_free(player);
    return levels;
}

}  // namespace

// Three channels of a looped full-scale square at 125 BPM, speed 6 (rows of
// 5292 frames). Row 0: channel 0 at full volume panned hard left, channel 1
// at volume 32 in the centre, channel 2 silent. Row 1: channel 0's note
// again, which moves it to its second voice while the first fades out over
// 128 frames. Row 2: a note at volume 0 on channel 0, back on its first
// voice, while the full one fades out on the second. Row 3: channel 1 to
// volume 0.
TEST(PlayerLevels, EachChannelsLouderSideOfItsLouderVoice) {
    XmSong def;
    def.num_channels = 3;
    Grid g(4, 3);
    g.at(0, 0) = {49, 1, 0, 0, 0};
    g.at(0, 1) = {49, 2, 0x30, 0, 0};
    g.at(1, 0) = {49, 1, 0, 0, 0};
    g.at(2, 0) = {49, 1, 0x10, 0, 0};
    g.at(3, 1) = {0, 0, 0x10, 0, 0};
    def.patterns = {g.pattern()};
    std::vector<int8_t> square(64);
    for (int k = 0; k < 64; ++k) square[k] = k < 32 ? 127 : -128;
    XmSample left = sample8(square, 1, 0, 64), centre = left;
    left.panning = 0;
    def.instruments = {instrument_with(left), instrument_with(centre)};
    SongPtr song = load(build(def));
    ASSERT_NE(song, nullptr);
    constexpr int32_t ROW = 5292;

    // Full volume at one side is 128 in both sets; half of it in the centre
    // is 64 x 128/255 with the reduced set's linear pan law, 64 x sqrt(1/2)
    // with the complete set's square-root law.
    struct Case {
        XmrEffects effects;
        uint8_t centre_at_half_volume;
    } cases[] = {{XMR_EFFECTS_REDUCED, 32}, {XMR_EFFECTS_COMPLETE, 45}};
    for (const Case& c : cases) {
        for (int32_t frames : {3 * BLOCK_FRAMES, ROW + 2 * BLOCK_FRAMES}) {
            const auto levels = levels_after(song.get(), c.effects, frames);
            EXPECT_EQ(levels[0], 128) << c.effects << " after " << frames;
            EXPECT_EQ(levels[1], c.centre_at_half_volume) << c.effects << " after " << frames;
            for (int ch = 2; ch < XMR_MAX_CHANNELS; ++ch) EXPECT_EQ(levels[ch], 0) << ch;
        }

        // Row 2 starts at frame 10584; the block that ends at 10608 holds its
        // first 24 frames, in which the full note has begun to fade.
        XmrPosition where;
        const auto fading = levels_after(song.get(), c.effects, 2 * ROW + 1, &where);
        EXPECT_EQ(where.block, 11);
        EXPECT_EQ(where.row, 2);
        EXPECT_GT(fading[0], 90) << c.effects;
        EXPECT_LT(fading[0], 120) << c.effects;
        EXPECT_EQ(fading[1], c.centre_at_half_volume) << c.effects;

        const auto later = levels_after(song.get(), c.effects, 3 * ROW + 2 * BLOCK_FRAMES);
        for (int ch = 0; ch < XMR_MAX_CHANNELS; ++ch) EXPECT_EQ(later[ch], 0) << ch << " " << c.effects;

        EXPECT_EQ(levels_after(song.get(), c.effects, 0), (std::array<uint8_t, XMR_MAX_CHANNELS>{}));

        // A muted channel's meter reads 0; the others are as they were.
        const auto muted = levels_after(song.get(), c.effects, 3 * BLOCK_FRAMES, nullptr, 1u << 1);
        EXPECT_EQ(muted[0], 128) << c.effects;
        EXPECT_EQ(muted[1], 0) << c.effects;
    }
    std::array<uint8_t, XMR_MAX_CHANNELS> none;
    none.fill(0xEE);
    xmr_player_channel_levels(nullptr, none.data());
    EXPECT_EQ(none, (std::array<uint8_t, XMR_MAX_CHANNELS>{}));
}

// --- The row timeline and seeking to a row ---

namespace {

std::vector<XmrRowTime> timeline_of(const Song* song, const XmrPlayerOptions& options) {
    const int64_t count = xmr_song_timeline(song, &options, nullptr, 0);
    std::vector<XmrRowTime> rows(static_cast<size_t>(count));
    EXPECT_EQ(xmr_song_timeline(song, &options, rows.data(), count), count);
    return rows;
}

// Frames of one tick at a tempo: 2.5 / bpm seconds, truncated by the complete
// set, rounded half up by the reduced one.
int64_t tick_frames(XmrEffects effects, int64_t rate, int64_t bpm) {
    return effects == XMR_EFFECTS_COMPLETE ? 5 * rate / (2 * bpm) : (5 * rate + bpm) / (2 * bpm);
}

// Four orders (patterns 0-3) and two channels at speed 6, 125 BPM. Channel 0
// moves and times the song; channel 1 plays a note on every row, so that
// each row sounds different.
//   pattern 0 (4 rows): E60 on row 0, F03 on row 1, E61 on row 2, F96
//     (150 BPM) on row 3: rows 0 1 2 played twice, then 3
//   pattern 1 (4 rows): EE2 on row 0 (played three times), F04 and D02 on
//     row 1: on to row 2 of the next order
//   pattern 2 (8 rows): F7D (125 BPM) on row 2, B03 on row 3
//   pattern 3 (2 rows), then back to order 0, row 0: the pass ends.
// The reduced set ignores E6x, EEx, D and B and plays every row once.
XmSong flow_song() {
    XmSong s;
    s.num_channels = 2;
    s.song_length = 4;
    for (uint8_t o = 0; o < 4; ++o) s.orders[o] = o;
    Grid p0(4, 2), p1(4, 2), p2(8, 2), p3(2, 2);
    Grid* grids[] = {&p0, &p1, &p2, &p3};
    for (int p = 0; p < 4; ++p)
        for (int r = 0; r < grids[p]->rows; ++r) grids[p]->at(r, 1) = {uint8_t(37 + (5 * p + 3 * r) % 24), 1, 0, 0, 0};
    p0.at(0, 0) = {0, 0, 0, 0x0E, 0x60};
    p0.at(1, 0) = {0, 0, 0, 0x0F, 3};
    p0.at(2, 0) = {0, 0, 0, 0x0E, 0x61};
    p0.at(3, 0) = {0, 0, 0, 0x0F, 150};
    p1.at(0, 0) = {0, 0, 0, 0x0E, 0xE2};
    p1.at(1, 0) = {0, 0, 0, 0x0F, 4};
    p1.at(1, 1).effect = 0x0D;
    p1.at(1, 1).param = 0x02;
    p2.at(2, 0) = {0, 0, 0, 0x0F, 125};
    p2.at(3, 0) = {0, 0, 0, 0x0B, 3};
    s.patterns = {p0.pattern(), p1.pattern(), p2.pattern(), p3.pattern()};
    std::vector<int8_t> saw(64);
    for (int i = 0; i < 64; ++i) saw[i] = int8_t(i * 4 - 128);
    s.instruments = {instrument_with(sample8(saw, 1, 0, 64))};
    return s;
}

// A row of the flow song as worked out by hand: its place, speed and tempo,
// and the ticks played before it at 125 and at 150 BPM.
struct HandRow {
    int32_t order, row, speed, bpm;
    int64_t ticks_125, ticks_150;
};
// At 44100 Hz (882 and 735 frames a tick) the complete set's rows start at
// 0, 5292, 7938, 10584, 13230, 15876, 18522, 20727, 27342, 30282, 33810,
// 37338 and 40866, and the pass ends at 44394.
const HandRow COMPLETE_FLOW[] = {
    {0, 0, 6, 125, 0, 0},   {0, 1, 3, 125, 6, 0},    {0, 2, 3, 125, 9, 0},    {0, 0, 3, 125, 12, 0},
    {0, 1, 3, 125, 15, 0},  {0, 2, 3, 125, 18, 0},   {0, 3, 3, 150, 21, 0},   {1, 0, 3, 150, 21, 3},
    {1, 1, 4, 150, 21, 12}, {2, 2, 4, 125, 21, 16},  {2, 3, 4, 125, 25, 16},  {3, 0, 4, 125, 29, 16},
    {3, 1, 4, 125, 33, 16},
};
const HandRow COMPLETE_FLOW_END = {0, 0, 0, 0, 37, 16};
const HandRow REDUCED_FLOW[] = {
    {0, 0, 6, 125, 0, 0},   {0, 1, 3, 125, 6, 0},   {0, 2, 3, 125, 9, 0},   {0, 3, 3, 150, 12, 0},
    {1, 0, 3, 150, 12, 3},  {1, 1, 4, 150, 12, 6},  {1, 2, 4, 150, 12, 10}, {1, 3, 4, 150, 12, 14},
    {2, 0, 4, 150, 12, 18}, {2, 1, 4, 150, 12, 22}, {2, 2, 4, 125, 12, 26}, {2, 3, 4, 125, 16, 26},
    {2, 4, 4, 125, 20, 26}, {2, 5, 4, 125, 24, 26}, {2, 6, 4, 125, 28, 26}, {2, 7, 4, 125, 32, 26},
    {3, 0, 4, 125, 36, 26}, {3, 1, 4, 125, 40, 26},
};
const HandRow REDUCED_FLOW_END = {0, 0, 0, 0, 44, 26};

}  // namespace

TEST(SongTimeline, FlowCommandsWorkedOutByHand) {
    SongPtr song = load(build(flow_song()));
    ASSERT_NE(song, nullptr);
    struct Case {
        XmrEffects effects;
        const HandRow* rows;
        size_t count;
        HandRow end;
    } cases[] = {{XMR_EFFECTS_COMPLETE, COMPLETE_FLOW, std::size(COMPLETE_FLOW), COMPLETE_FLOW_END},
                 {XMR_EFFECTS_REDUCED, REDUCED_FLOW, std::size(REDUCED_FLOW), REDUCED_FLOW_END}};
    for (const Case& c : cases) {
        // 22050 Hz tells the sets' tick lengths apart: 367 and 368 frames at 150 BPM.
        for (int32_t rate : {44100, 22050, 48000}) {
            const XmrPlayerOptions options{c.effects, rate, {}, {}};
            auto frame_of = [&](const HandRow& h) {
                return h.ticks_125 * tick_frames(c.effects, rate, 125) +
                       h.ticks_150 * tick_frames(c.effects, rate, 150);
            };
            const std::vector<XmrRowTime> rows = timeline_of(song.get(), options);
            ASSERT_EQ(rows.size(), c.count) << c.effects << " at " << rate;
            for (size_t i = 0; i < c.count; ++i) {
                const HandRow& h = c.rows[i];
                EXPECT_EQ(rows[i].order, h.order) << i;
                EXPECT_EQ(rows[i].pattern, h.order) << i;
                EXPECT_EQ(rows[i].row, h.row) << i;
                EXPECT_EQ(rows[i].speed, h.speed) << i;
                EXPECT_EQ(rows[i].bpm, h.bpm) << i;
                EXPECT_EQ(rows[i].frame, frame_of(h)) << i << ", effects " << c.effects << " at " << rate;
            }
            // The last row lasts until the end of the pass.
            EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &options), frame_of(c.end)) << c.effects << " at " << rate;
        }
    }
    // The frames of the comment above, the complete set's at 44100 Hz.
    const int64_t by_hand[] = {0,     5292,  7938,  10584, 13230, 15876, 18522,
                               20727, 27342, 30282, 33810, 37338, 40866};
    const std::vector<XmrRowTime> rows = timeline_of(song.get(), XmrPlayerOptions{});
    ASSERT_EQ(rows.size(), std::size(by_hand));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].frame, by_hand[i]) << i;
    EXPECT_EQ(xmr_song_pass_frames(song.get()), 44394);
}

// The count comes first, then only as many rows as asked for are written;
// a speed of 0, which the reduced set plays as one tick a row, reads 1.
TEST(SongTimeline, WritesNoMoreThanAskedAndCountsAllRows) {
    SongPtr song = load(build(flow_song()));
    const XmrPlayerOptions complete{};
    EXPECT_EQ(xmr_song_timeline(song.get(), &complete, nullptr, 0), int64_t(std::size(COMPLETE_FLOW)));
    EXPECT_EQ(xmr_song_timeline(song.get(), nullptr, nullptr, 5), int64_t(std::size(COMPLETE_FLOW)));
    std::vector<XmrRowTime> some(6);
    some[5].row = -7;
    EXPECT_EQ(xmr_song_timeline(song.get(), nullptr, some.data(), 5), int64_t(std::size(COMPLETE_FLOW)));
    EXPECT_EQ(some[4].frame, 13230);
    EXPECT_EQ(some[5].row, -7);
    EXPECT_EQ(xmr_song_timeline(song.get(), nullptr, some.data(), -1), int64_t(std::size(COMPLETE_FLOW)));
    EXPECT_EQ(xmr_song_timeline(nullptr, nullptr, some.data(), 5), 0);

    XmSong def;
    def.num_channels = 1;
    def.speed = 2;
    Grid g(3, 1);
    g.at(1, 0) = {0, 0, 0, 0x0F, 0};
    def.patterns = {g.pattern()};
    SongPtr zero = load(build(def));
    const std::vector<XmrRowTime> reduced = timeline_of(zero.get(), REDUCED);
    ASSERT_EQ(reduced.size(), 3u);
    EXPECT_EQ(reduced[1].speed, 1);
    EXPECT_EQ(reduced[2].frame, 3 * 882);
    // The complete set ignores F00.
    const std::vector<XmrRowTime> full = timeline_of(zero.get(), complete);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[1].speed, 2);
    EXPECT_EQ(full[2].frame, 4 * 882);
}

// The frames after a seek to a row are the continuous render's from the
// row's first play; a row the pass never plays is refused and changes
// nothing.
TEST(PlayerSeekPosition, LandsOnTheFirstPlayOfTheRow) {
    SongPtr song = load(build(flow_song()));
    for (XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        for (int32_t rate : {44100, 48000}) {
            const XmrPlayerOptions options{effects, rate, {}, {}};
            const int64_t pass = xmr_song_pass_frames_with(song.get(), &options);
            XmrPlayer* reference = xmr_player_create_with(song.get(), &options);
            const std::vector<int16_t> whole = pull(reference, pass + 2 * BLOCK_FRAMES, 4);
            xmr_player_free(reference);
            ASSERT_TRUE(any_sound(whole));
            XmrPlayer* player = xmr_player_create_with(song.get(), &options);
            const std::vector<XmrRowTime> rows = timeline_of(song.get(), options);
            for (const XmrRowTime& r : rows) {
                // The first play of the row: a loop's second go names an earlier frame.
                int64_t first = r.frame;
                for (const XmrRowTime& e : rows)
                    if (e.order == r.order && e.row == r.row) {
                        first = e.frame;
                        break;
                    }
                ASSERT_TRUE(xmr_player_seek_position(player, r.order, r.row));
                EXPECT_EQ(xmr_player_frame(player), first);
                const std::vector<int16_t> got = pull(player, 2 * BLOCK_FRAMES, uint32_t(first));
                EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + first * 2))
                    << "order " << r.order << " row " << r.row << ", effects " << effects << " at " << rate;
            }
            // Skipped by the break and the jump (complete set), or beyond the
            // song: refused, and the player plays on where it stood.
            const int64_t at = xmr_player_frame(player);
            std::vector<std::array<int32_t, 2>> never = {{4, 0}, {0, 4}, {-1, 0}, {0, -1}, {255, 0}};
            if (effects == XMR_EFFECTS_COMPLETE) never.insert(never.end(), {{2, 0}, {2, 5}, {1, 3}});
            for (const auto& n : never)
                EXPECT_FALSE(xmr_player_seek_position(player, n[0], n[1])) << n[0] << ":" << n[1];
            EXPECT_EQ(xmr_player_frame(player), at);
            const std::vector<int16_t> on = pull(player, BLOCK_FRAMES, 1);
            EXPECT_TRUE(std::equal(on.begin(), on.end(), whole.begin() + at * 2));
            xmr_player_free(player);
        }
    }
    EXPECT_FALSE(xmr_player_seek_position(nullptr, 0, 0));
}

// For every module of the corpus and both sets: each block's position (the
// row the block's last frame plays, as xmrender --log records it) is the
// timeline's row in force at that frame; each row lasts a whole number of
// plays of its speed's ticks at its tempo (more than one only under a
// pattern delay); and a seek to a row gives the continuous render's frames
// from there.
// The MOD and S3M modules of the formats corpus too, which play the complete
// set alone.
TEST(SongTimeline, AgreesWithTheBlockPositionsOfTheCorpus) {
    const std::filesystem::path dir = corpus_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".xm") files.push_back(entry.path());
    if (std::filesystem::is_directory(formats_corpus_dir()))
        for (const auto& entry : std::filesystem::directory_iterator(formats_corpus_dir()))
            if (entry.path().extension() == ".mod" || entry.path().extension() == ".s3m") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        SongPtr song = load(image);
        ASSERT_NE(song, nullptr) << file;
        const bool xm = file.extension() == ".xm";
        for (XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
            if (!xm && effects == XMR_EFFECTS_REDUCED) continue;
            const XmrPlayerOptions options{effects, 0, {}, {}};
            const std::string what = file.filename().string() + (effects ? ", reduced" : ", complete");
            const std::vector<XmrRowTime> rows = timeline_of(song.get(), options);
            const int64_t pass = xmr_song_pass_frames_with(song.get(), &options);
            ASSERT_FALSE(rows.empty()) << what;
            EXPECT_EQ(rows[0].frame, 0) << what;
            for (size_t i = 0; i < rows.size(); ++i) {
                const int64_t end = i + 1 < rows.size() ? rows[i + 1].frame : pass;
                const int64_t play = rows[i].speed * tick_frames(effects, XMR_SAMPLE_RATE, rows[i].bpm);
                const int64_t length = end - rows[i].frame;
                ASSERT_TRUE(length > 0 && length % play == 0 && length / play <= (effects ? 1 : 16))
                    << what << ", row " << i << ": " << length << " frames at speed " << rows[i].speed << ", "
                    << rows[i].bpm << " BPM";
                ASSERT_EQ(rows[i].pattern, song->order_table[rows[i].order]) << what;
            }

            XmrPlayer* player = xmr_player_create_with(song.get(), &options);
            const int64_t blocks = pass / BLOCK_FRAMES;
            std::vector<int16_t> whole(size_t(blocks + 2) * BLOCK_FRAMES * 2);
            size_t in_force = 0;
            for (int64_t b = 0; b < blocks + 2; ++b) {
                xmr_player_render(player, whole.data() + b * BLOCK_FRAMES * 2, BLOCK_FRAMES);
                if (b >= blocks) continue;
                const int64_t last = (b + 1) * BLOCK_FRAMES - 1;
                while (in_force + 1 < rows.size() && rows[in_force + 1].frame <= last) ++in_force;
                XmrPosition p;
                xmr_player_position(player, &p);
                ASSERT_EQ(p.order, rows[in_force].order) << what << ", block " << b;
                ASSERT_EQ(p.row, rows[in_force].row) << what << ", block " << b;
            }
            xmr_player_free(player);

            // The first, a middle and the last row, and one picked by the file's size.
            XmrPlayer* seeker = xmr_player_create_with(song.get(), &options);
            for (size_t i : {size_t(0), rows.size() / 2, rows.size() - 1, image.size() % rows.size()}) {
                size_t first = 0;
                while (rows[first].order != rows[i].order || rows[first].row != rows[i].row) ++first;
                ASSERT_TRUE(xmr_player_seek_position(seeker, rows[i].order, rows[i].row)) << what;
                ASSERT_EQ(xmr_player_frame(seeker), rows[first].frame) << what;
                std::vector<int16_t> got(BLOCK_FRAMES * 2);
                xmr_player_render(seeker, got.data(), BLOCK_FRAMES);
                EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + rows[first].frame * 2))
                    << what << ", row " << i;
            }
            xmr_player_free(seeker);
        }
    }
}

// Only an XM song plays the reduced set: a player of a MOD or S3M song asked
// for it plays the complete set, to the byte, and the song's facts name its
// format.
TEST(OtherFormats, PlayTheCompleteSetWhateverTheOptionsAsk) {
    const std::filesystem::path dir = formats_corpus_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no MOD or S3M corpus at " << dir;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".mod" && ext != ".s3m") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        SongPtr song = load(image);
        ASSERT_NE(song, nullptr) << entry.path();
        XmrSongInfo info;
        xmr_song_info(song.get(), &info);
        EXPECT_EQ(info.format, ext == ".mod" ? XMR_FORMAT_MOD : XMR_FORMAT_S3M) << entry.path();
        const XmrPlayerOptions reduced{XMR_EFFECTS_REDUCED, 0, {}, {}}, complete{XMR_EFFECTS_COMPLETE, 0, {}, {}};
        EXPECT_EQ(xmr_song_pass_frames_with(song.get(), &reduced), xmr_song_pass_frames_with(song.get(), &complete));
        XmrPlayer* a = xmr_player_create_with(song.get(), &reduced);
        XmrPlayer* b = xmr_player_create_with(song.get(), &complete);
        std::vector<int16_t> pa(20 * BLOCK_FRAMES * 2), pb(pa.size());
        xmr_player_render(a, pa.data(), 20 * BLOCK_FRAMES);
        xmr_player_render(b, pb.data(), 20 * BLOCK_FRAMES);
        EXPECT_EQ(pa, pb) << entry.path();
        xmr_player_free(a);
        xmr_player_free(b);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
