// Playback of the song interface against the test device: the ring,
// the refill thread and the position queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "output/output.h"
#include "platform/platform.h"
#include "platform/test_device/audio_test_device.h"
#include "stream/stream.h"
#include "support/songs.h"
#include "support/xm_writer.h"

using namespace xmtest;

// This program's heap (base/alloc.h), in place of base/heap_posix.cpp, which
// is then not linked: the C library's, except that mem_try_alloc refuses
// every request while refuse_try_alloc is set, as a full heap would. The
// engine's fixed records (mem_alloc) are still served.
namespace {
std::atomic<bool> refuse_try_alloc{false};
}  // namespace

void* mem_try_alloc(uint64_t bytes) {
    if (bytes > MEM_LARGEST_BLOCK || refuse_try_alloc.load()) return nullptr;
    return std::calloc(1, bytes ? size_t(bytes) : 1);
}

void* mem_alloc(uint32_t bytes) {
    void* block = std::calloc(1, bytes ? size_t(bytes) : 1);
    if (!block) std::abort();
    return block;
}

bool mem_free(void* block) {
    std::free(block);
    return true;
}

namespace {

struct Playback : ::testing::Test {
    std::vector<uint8_t> image = build(short_tune());
    Song* song = nullptr;
    void SetUp() override {
        test_device_reset(true, 0);
        audio_set_backend(test_device_backend());
        song = load_image(image);
        ASSERT_NE(song, nullptr);
    }
    void TearDown() override {
        song_free(song);
        audio_set_backend(nullptr);
    }
};

// Renders n blocks through the render entry, returning their PCM and records.
void render_blocks(Song* song, int n, std::vector<int16_t>* pcm, std::vector<BlockInfo>* infos) {
    ASSERT_TRUE(song_render_start(song));
    const int32_t frames = song_render_block_frames();
    for (int i = 0; i < n; ++i) {
        BlockInfo info;
        const int16_t* block = song_render_block(song, &info);
        pcm->insert(pcm->end(), block, block + frames * 2);
        if (infos) infos->push_back(info);
    }
    song_render_stop(song);
}

// The refill thread names the block being heard first and then refills the
// blocks left behind; this waits for both, so the ring may be read after.
bool wait_for_play_index(int32_t expected) {
    for (int i = 0; i < 4000; ++i) {
        if (playback().play_index.load(std::memory_order_acquire) == expected &&
            playback().fill_index.load(std::memory_order_acquire) == expected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(Playback, StateRightAfterPlay) {
    ASSERT_TRUE(song_play(song));
    EXPECT_TRUE(test_device_started());
    EXPECT_EQ(playback().fill_index.load(), 0);
    EXPECT_EQ(playback().play_index.load(), 0);
    EXPECT_EQ(song_get_time(song), 20);  // end of block 0 at 125 BPM
    EXPECT_EQ(song_get_order(song), 0);
    EXPECT_EQ(song_get_row(song), 0);
    for (int b = 1; b < 100; ++b) EXPECT_GT(playback().block_info[b].time_ms, playback().block_info[b - 1].time_ms);
    EXPECT_TRUE(song_stop(song));
    EXPECT_FALSE(test_device_is_open());
}

TEST_F(Playback, StopTwiceAndQueriesAfterStop) {
    ASSERT_TRUE(song_play(song));
    EXPECT_TRUE(song_stop(song));
    EXPECT_TRUE(song_stop(song));
    EXPECT_EQ(song_get_time(song), 0);
    EXPECT_EQ(song_get_order(song), 0);
    EXPECT_EQ(song_get_row(song), 0);
    EXPECT_FALSE(song_stop(nullptr));
    EXPECT_FALSE(song_play(nullptr));
    EXPECT_EQ(song_get_time(nullptr), 0);
}

TEST_F(Playback, NoDeviceLeavesTheSongHalfStarted) {
    test_device_reset(false);
    EXPECT_FALSE(song_play(song));
    EXPECT_EQ(song_get_time(song), 0);
    EXPECT_EQ(playback().ring_pcm, nullptr);
    EXPECT_NE(playback().block_info, nullptr);
    EXPECT_TRUE(song_stop(song));
    EXPECT_EQ(playback().block_info, nullptr);
}

// song_play stops what plays and then refuses to start without a complete
// stream table, as its callers were told; xmr_song_play_with and the block
// render read no stream and need none.
TEST_F(Playback, WithoutStreamFunctionsOnlySongPlayRefuses) {
    ASSERT_TRUE(song_play(song));
    stream_set_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(song_play(song));
    EXPECT_FALSE(test_device_is_open());
    EXPECT_EQ(song_get_time(song), 0);

    ASSERT_TRUE(xmr_song_play_with(song, nullptr, -1));
    EXPECT_TRUE(test_device_started());
    EXPECT_GT(song_get_time(song), 0);
    EXPECT_TRUE(song_stop(song));

    std::vector<int16_t> pcm;
    render_blocks(song, 3, &pcm, nullptr);
    EXPECT_EQ(pcm.size(), size_t(3 * XMR_BLOCK_FRAMES * 2));
}

TEST_F(Playback, CatchesUpSeveralRingsIn) {
    // Three whole rings plus 2 blocks and 10 frames: the device is in block 2,
    // and one pass refills blocks 0 and 1.
    test_device_reset(true, (3 * RING_FRAMES + 2 * XMR_BLOCK_FRAMES + 10) * 4);
    std::vector<int16_t> expected;
    std::vector<BlockInfo> infos;
    render_blocks(song, 102, &expected, &infos);
    ASSERT_TRUE(song_play(song));
    ASSERT_TRUE(wait_for_play_index(2));
    EXPECT_EQ(playback().fill_index.load(), 2);
    EXPECT_EQ(song_get_time(song), infos[2].time_ms);
    // Blocks 0 and 1 now hold the sound that follows the first pass.
    EXPECT_EQ(std::memcmp(playback().ring_pcm, &expected[100 * XMR_BLOCK_FRAMES * 2], 2 * XMR_BLOCK_FRAMES * 4), 0);
    song_stop(song);
}

TEST_F(Playback, PlayWhilePlayingStartsAgain) {
    Song* other = load_image(image);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(song_play(other));
    test_device_play(5 * XMR_BLOCK_FRAMES * 4);
    ASSERT_TRUE(wait_for_play_index(5));
    ASSERT_TRUE(song_play(song));
    EXPECT_EQ(playback().current_song.load(), song);
    EXPECT_EQ(playback().play_index.load(), 0);
    EXPECT_EQ(song_get_time(song), 20);
    song_free(other);  // stops whatever plays, as a failed load would
    EXPECT_EQ(playback().current_song.load(), nullptr);
}

// What the device plays is exactly the continuous render: no block lost,
// none repeated, and the queries report the block being heard.
// Plays the song block by block, each in two steps of the given sizes, and
// checks what the device heard against the render of the same blocks, and the
// queries against each heard block's record.
void expect_device_hears_render(Song* song, int blocks, uint32_t first_step) {
    std::vector<int16_t> expected;
    std::vector<BlockInfo> infos;
    render_blocks(song, blocks, &expected, &infos);
    ASSERT_TRUE(song_play(song));
    for (int b = 0; b < blocks; ++b) {
        ASSERT_TRUE(wait_for_play_index(b % 100)) << b;
        EXPECT_EQ(song_get_time(song), infos[b].time_ms) << b;
        EXPECT_EQ(song_get_order(song), infos[b].order) << b;
        EXPECT_EQ(song_get_row(song), infos[b].row) << b;
        test_device_play(first_step);
        test_device_play(XMR_BLOCK_FRAMES * 4 - first_step);
    }
    song_stop(song);
    const std::vector<uint8_t>& heard = test_device_recording();
    ASSERT_EQ(heard.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(heard.data(), expected.data(), heard.size()), 0);
    bool any_sound = false;
    for (int16_t v : expected) any_sound |= v != 0;
    EXPECT_TRUE(any_sound);
}

// Played once (the file player), everything after the pass's last frame is
// silence: exactly the render up to that frame, then zeros.
TEST_F(Playback, PlayedOnceEndsInSilence) {
    const int64_t end = 102 * XMR_BLOCK_FRAMES + 300;
    std::vector<int16_t> expected;
    render_blocks(song, 106, &expected, nullptr);
    std::fill(expected.begin() + end * 2, expected.end(), int16_t(0));
    ASSERT_TRUE(playback_fill_ahead(song, end));
    ASSERT_TRUE(playback_start_device());
    for (int b = 0; b < 106; ++b) {
        ASSERT_TRUE(wait_for_play_index(b % 100)) << b;
        test_device_play(XMR_BLOCK_FRAMES * 4);
    }
    song_stop(song);
    const std::vector<uint8_t>& heard = test_device_recording();
    ASSERT_EQ(heard.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(heard.data(), expected.data(), heard.size()), 0);
    // And a later play loops again, as song_play always does.
    ASSERT_TRUE(song_play(song));
    EXPECT_EQ(playback().end_frame, -1);
    song_stop(song);
}

TEST_F(Playback, DevicePlaysTheContinuousRender) {
    // Uneven steps, as a real device's position moves.
    expect_device_hears_render(song, 260, XMR_BLOCK_FRAMES * 4 / 2 - 12);
}

TEST_F(Playback, RenderingTwiceGivesTheSameBytes) {
    std::vector<int16_t> a, b;
    render_blocks(song, 150, &a, nullptr);
    render_blocks(song, 150, &b, nullptr);
    EXPECT_EQ(a, b);
}

// Many starts and stops, restarts while playing, releases while playing and
// queries while the refill thread runs: every query answers with a record
// that some block really had, and nothing runs after song_stop returns.
TEST_F(Playback, StartStopCyclesAndQueriesWhileRefilling) {
    std::vector<int16_t> pcm;
    std::vector<BlockInfo> infos;
    render_blocks(song, 400, &pcm, &infos);
    auto is_real_record = [&](int32_t order, int32_t row, int32_t time) {
        for (const BlockInfo& i : infos)
            if (i.order == order && i.row == row && i.time_ms == time) return true;
        return false;
    };
    for (int cycle = 0; cycle < 60; ++cycle) {
        test_device_reset(true, 0);
        Song* s = load_image(image);
        ASSERT_TRUE(song_play(s));
        if (cycle % 3 == 0) {
            ASSERT_TRUE(song_play(s));  // restart while playing
        }
        for (int step = 0; step < cycle % 7; ++step) {
            test_device_skip(XMR_BLOCK_FRAMES * 4 * 3 + 100);
            for (int q = 0; q < 20; ++q) {
                const int32_t time = song_get_time(s);
                const int32_t order = song_get_order(s);
                const int32_t row = song_get_row(s);
                (void)order;
                (void)row;
                EXPECT_GT(time, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The snapshot is read whole, so its fields belong to one block.
        XmrPosition heard;
        ASSERT_TRUE(xmr_song_position(s, &heard));
        EXPECT_TRUE(is_real_record(heard.order, heard.row, heard.time_ms)) << cycle;
        if (cycle % 2) {
            EXPECT_TRUE(song_free(s));  // releases while playing
        } else {
            EXPECT_TRUE(song_stop(s));
            song_free(s);
        }
        EXPECT_EQ(playback().refill_thread, nullptr);
        EXPECT_EQ(playback().current_song.load(), nullptr);
        EXPECT_EQ(playback().fill_index.load(), 0);
    }
}

// song_stop right after song_play, before the new refill thread has had a
// chance to run: it must not return while that thread can still touch the
// buffers it releases (the sanitizer builds see any such touch).
TEST_F(Playback, StopBeforeTheRefillThreadRan) {
    for (int i = 0; i < 200; ++i) {
        test_device_reset(true, uint32_t(i) * XMR_BLOCK_FRAMES * 4 * 7);
        ASSERT_TRUE(song_play(song));
        test_device_skip(XMR_BLOCK_FRAMES * 4 * 5);
        ASSERT_TRUE(song_stop(song));
        EXPECT_EQ(playback().fill_index.load(), 0);
        EXPECT_EQ(playback().play_index.load(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(playback().fill_index.load(), 0);
}

// The device's byte position is 32 bits and wraps after about 6 h 46 min.
// Starting just below the wrap, the blocks refilled around it must be exactly
// the ones that follow, so what is heard stays the continuous render.
TEST_F(Playback, PositionWrapKeepsTheBlocksContinuous) {
    const uint32_t ring_bytes = RING_FRAMES * 4;
    const uint32_t start = uint32_t((uint64_t(1) << 32) / ring_bytes * ring_bytes);
    // It wraps after about 40 blocks.
    ASSERT_LT(uint64_t(start) + 30 * XMR_BLOCK_FRAMES * 4, uint64_t(1) << 32);
    ASSERT_GT(uint64_t(start) + 50 * XMR_BLOCK_FRAMES * 4, uint64_t(1) << 32);
    test_device_reset(true, start);
    expect_device_hears_render(song, 220, XMR_BLOCK_FRAMES * 4 - 4);
    EXPECT_LT(test_device_position(), start);  // it has wrapped
}

// A position reading below the last one (a device whose latency estimate
// settles late) is no progress: nothing is refilled until the device is
// really past a block, and the blocks it has still to play stay intact.
TEST_F(Playback, PositionSteppingBackRefillsNothing) {
    std::vector<int16_t> expected;
    render_blocks(song, 110, &expected, nullptr);
    ASSERT_TRUE(song_play(song));
    test_device_skip(5 * XMR_BLOCK_FRAMES * 4);
    ASSERT_TRUE(wait_for_play_index(5));
    test_device_skip(uint32_t(0) - 3 * XMR_BLOCK_FRAMES * 4);  // back to block 2
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(playback().play_index.load(), 5);
    EXPECT_EQ(playback().fill_index.load(), 5);
    EXPECT_EQ(std::memcmp(playback().ring_pcm + 5 * XMR_BLOCK_FRAMES * 2, &expected[5 * XMR_BLOCK_FRAMES * 2],
                          95 * XMR_BLOCK_FRAMES * 4),
              0);
    test_device_skip(4 * XMR_BLOCK_FRAMES * 4);  // block 6 at last
    ASSERT_TRUE(wait_for_play_index(6));
    EXPECT_EQ(std::memcmp(playback().ring_pcm + 5 * XMR_BLOCK_FRAMES * 2, &expected[105 * XMR_BLOCK_FRAMES * 2],
                          XMR_BLOCK_FRAMES * 4),
              0);
    song_stop(song);
}

// The device runs ahead of a stalled refill thread. Less than a ring ahead,
// the thread catches up in order and nothing is lost; more than a ring ahead,
// the device has looped over old blocks, and the thread refills in order up
// to where the device now is. Queries report the record of the block heard.
TEST_F(Playback, UnderrunsRefillInOrder) {
    std::vector<int16_t> expected;
    std::vector<BlockInfo> infos;
    render_blocks(song, 400, &expected, &infos);
    ASSERT_TRUE(song_play(song));
    test_device_play(30 * XMR_BLOCK_FRAMES * 4);  // a stall of 30 blocks: one pass refills all
    ASSERT_TRUE(wait_for_play_index(30));
    EXPECT_EQ(song_get_time(song), infos[30].time_ms);
    for (int b = 0; b < 30; ++b)
        ASSERT_EQ(std::memcmp(playback().ring_pcm + b * XMR_BLOCK_FRAMES * 2,
                              &expected[(100 + b) * XMR_BLOCK_FRAMES * 2], XMR_BLOCK_FRAMES * 4),
                  0)
            << b;
    for (int b = 30; b < 200; ++b) {
        ASSERT_TRUE(wait_for_play_index(b % 100)) << b;
        test_device_play(XMR_BLOCK_FRAMES * 4);
    }
    const std::vector<uint8_t>& heard = test_device_recording();
    ASSERT_EQ(std::memcmp(heard.data(), expected.data(), 200 * XMR_BLOCK_FRAMES * 4), 0);

    test_device_skip(150 * XMR_BLOCK_FRAMES * 4);  // more than a whole ring
    ASSERT_TRUE(wait_for_play_index(50));
    EXPECT_EQ(playback().fill_index.load(), 50);
    EXPECT_EQ(song_get_time(song), playback().block_info[50].time_ms);
    // Two passes were refilled (render blocks up to 299); this pass goes on
    // with 300, in order.
    EXPECT_EQ(playback().block_info[0].time_ms, infos[300].time_ms);
    EXPECT_EQ(playback().block_info[49].time_ms, infos[349].time_ms);
    EXPECT_EQ(std::memcmp(playback().ring_pcm, &expected[300 * XMR_BLOCK_FRAMES * 2], 50 * XMR_BLOCK_FRAMES * 4), 0);
    song_stop(song);
}

// Waits up to `ms` for a condition the refill thread brings about.
template <typename Condition>
bool wait_until(Condition condition, int ms) {
    for (int i = 0; i < ms; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// How the device fails and how it behaves once it is back.
struct DeviceFault {
    const char* name;
    uint32_t frames_into_block;  // heard of block 10 when it goes
    uint32_t back_frames;        // how far its position steps back as it goes
    int32_t away_ms;             // how long opening it fails after the loss
    uint32_t steps_after[2];     // how its position moves through a block after
};

// The device goes away inside block 10 and comes back: meanwhile the
// queries hold still and the device is tried again about once a second;
// then sound resumes at the frame last heard, so that what is heard is the
// continuous render, and the queries follow it. A position that steps back
// as the device goes is taken, but not into a block already refilled.
TEST_F(Playback, LostDeviceResumesAtTheFrameLastHeard) {
    const DeviceFault faults[] = {
        {"back at once", 300, 0, 0, {XMR_BLOCK_FRAMES * 4, 0}},
        {"lost late in a block", 800, 0, 0, {XMR_BLOCK_FRAMES * 4, 0}},
        {"stepping back within the block", 300, 200, 0, {XMR_BLOCK_FRAMES * 4, 0}},
        // Block 9 has been refilled with what follows the ring by then.
        {"stepping back into the block before", 100, 300, 0, {XMR_BLOCK_FRAMES * 4, 0}},
        {"away for two and a half seconds", 300, 0, 2500, {XMR_BLOCK_FRAMES * 4, 0}},
        {"back with other periods", 300, 0, 0, {1000, XMR_BLOCK_FRAMES * 4 - 1000}},
    };
    std::vector<int16_t> expected;
    std::vector<BlockInfo> infos;
    render_blocks(song, 41, &expected, &infos);
    const auto* render = reinterpret_cast<const uint8_t*>(expected.data());
    for (const DeviceFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        test_device_reset(true, 0);
        ASSERT_TRUE(song_play(song));
        for (int b = 0; b < 10; ++b) {
            ASSERT_TRUE(wait_for_play_index(b));
            test_device_play(XMR_BLOCK_FRAMES * 4);
        }
        ASSERT_TRUE(wait_for_play_index(10));
        test_device_play(fault.frames_into_block * 4);
        const int32_t heard = 10 * XMR_BLOCK_FRAMES + int32_t(fault.frames_into_block);
        const int32_t lost_at = heard - int32_t(fault.back_frames);
        const int32_t resumed = lost_at < 10 * XMR_BLOCK_FRAMES ? 10 * XMR_BLOCK_FRAMES : lost_at;
        test_device_skip(uint32_t(0) - fault.back_frames * 4);
        test_device_lose();
        ASSERT_TRUE(wait_until([&] { return xmr_song_device_lost(song); }, 2000));
        EXPECT_FALSE(test_device_is_open());
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.away_ms + 200));
        EXPECT_TRUE(xmr_song_device_lost(song));
        EXPECT_EQ(song_get_time(song), infos[10].time_ms);
        // The first attempt comes at the loss, then one a second.
        EXPECT_NEAR(test_device_opens(), 2 + fault.away_ms / 1000, 1);
        const int32_t opens_before_return = test_device_opens();
        test_device_return();
        ASSERT_TRUE(wait_until([&] { return !xmr_song_device_lost(song); }, 1500));
        EXPECT_EQ(test_device_opens(), opens_before_return + 1);
        EXPECT_TRUE(test_device_started());
        for (int b = 10; b < 40; ++b) {
            ASSERT_TRUE(wait_for_play_index(b - 10)) << b;
            EXPECT_EQ(song_get_time(song), infos[b].time_ms) << b;
            for (uint32_t step : fault.steps_after)
                if (step) test_device_play(step);
        }
        song_stop(song);
        std::vector<uint8_t> want(render, render + size_t(heard) * 4);
        want.insert(want.end(), render + size_t(resumed) * 4, render + size_t(resumed + 30 * XMR_BLOCK_FRAMES) * 4);
        const std::vector<uint8_t>& recording = test_device_recording();
        ASSERT_EQ(recording.size(), want.size());
        EXPECT_TRUE(recording == want);
    }
}

// A device that opens but will not start counts as lost from the start:
// song_play still succeeds, and the song is heard from its first frame once
// a later attempt starts the device (here the third: the first retry, at
// once, fails too).
TEST_F(Playback, DeviceThatFailsItsFirstWriteIsTriedAgain) {
    std::vector<int16_t> expected;
    render_blocks(song, 20, &expected, nullptr);
    test_device_fail_writes(2);
    ASSERT_TRUE(song_play(song));
    EXPECT_TRUE(xmr_song_device_lost(song));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(xmr_song_device_lost(song));
    EXPECT_FALSE(test_device_started());
    ASSERT_TRUE(wait_until([&] { return !xmr_song_device_lost(song); }, 1500));
    EXPECT_EQ(test_device_opens(), 3);
    for (int b = 0; b < 20; ++b) {
        ASSERT_TRUE(wait_for_play_index(b)) << b;
        test_device_play(XMR_BLOCK_FRAMES * 4);
    }
    song_stop(song);
    const std::vector<uint8_t>& heard = test_device_recording();
    ASSERT_EQ(heard.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(heard.data(), expected.data(), heard.size()), 0);
}

// Stopping or releasing never waits for a device that is away, and the
// queries and the loss report clear.
TEST_F(Playback, StopWhileTheDeviceIsLostReturnsPromptly) {
    for (int release = 0; release < 2; ++release) {
        test_device_reset(true, 0);
        Song* s = load_image(image);
        ASSERT_TRUE(song_play(s));
        test_device_lose();
        ASSERT_TRUE(wait_until([&] { return xmr_song_device_lost(s); }, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        if (release) EXPECT_TRUE(song_free(s));
        else EXPECT_TRUE(song_stop(s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(playback().refill_thread, nullptr);
        EXPECT_FALSE(test_device_is_open());
        if (!release) {
            EXPECT_FALSE(xmr_song_device_lost(s));
            EXPECT_EQ(song_get_time(s), 0);
            song_free(s);
        }
    }
}

// --- Seeking, pausing and render settings while the device plays ---

// What a player with the same options plays from the start: its frames and
// the position it names after each whole block.
struct Reference {
    std::vector<int16_t> pcm;
    std::vector<XmrPosition> blocks;
};

Reference reference(Song* song, const XmrPlayerOptions* options, int64_t blocks) {
    Reference r;
    XmrPlayer* player = xmr_player_create_with(song, options);
    r.pcm.resize(size_t(blocks) * XMR_BLOCK_FRAMES * 2);
    for (int64_t b = 0; b < blocks; ++b) {
        xmr_player_render(player, &r.pcm[size_t(b) * XMR_BLOCK_FRAMES * 2], XMR_BLOCK_FRAMES);
        XmrPosition at;
        xmr_player_position(player, &at);
        r.blocks.push_back(at);
    }
    xmr_player_free(player);
    return r;
}

// What a player with these options plays from `frame` on, after a seek.
std::vector<int16_t> frames_after_seek(Song* song, const XmrPlayerOptions* options, int64_t frame,
                                       int64_t frames) {
    std::vector<int16_t> pcm(size_t(frames) * 2);
    XmrPlayer* player = xmr_player_create_with(song, options);
    EXPECT_TRUE(xmr_player_seek(player, frame));
    xmr_player_render(player, pcm.data(), int32_t(frames));
    xmr_player_free(player);
    return pcm;
}

bool same_position(const XmrPosition& a, const XmrPosition& b) {
    return a.order == b.order && a.row == b.row && a.time_ms == b.time_ms && a.block == b.block;
}

XmrPosition heard_position(Song* song) {
    XmrPosition at;
    xmr_song_position(song, &at);
    return at;
}

// Waits until the refill thread has named the block the device is in and
// refilled those behind it (the test device starts at 0, and again at the
// frame it is started from).
bool settle() {
    const int32_t block = int32_t(test_device_position() / 4 % RING_FRAMES / XMR_BLOCK_FRAMES);
    return wait_for_play_index(block);
}

// Plays frames on the device in steps of at most half a ring, letting the
// refill thread catch up after each.
void play_frames(int64_t frames) {
    while (frames > 0) {
        const int64_t step = std::min<int64_t>(frames, 50 * XMR_BLOCK_FRAMES);
        test_device_play(uint32_t(step) * 4);
        frames -= step;
        ASSERT_TRUE(settle());
    }
}

// The recording from frame `from_frame` on holds the frames given; the
// last call's are the last heard.
::testing::AssertionResult heard_from(int64_t from_frame, const int16_t* frames, int64_t count,
                                      bool last = false) {
    const std::vector<uint8_t>& heard = test_device_recording();
    if (heard.size() < size_t(from_frame + count) * 4 || (last && heard.size() != size_t(from_frame + count) * 4))
        return ::testing::AssertionFailure() << "heard " << heard.size() / 4 << " frames, not "
                                             << from_frame + count;
    for (int64_t f = 0; f < count; ++f)
        if (std::memcmp(&heard[size_t(from_frame + f) * 4], frames + f * 2, 4) != 0)
            return ::testing::AssertionFailure() << "frame " << f << " after " << from_frame << " differs";
    return ::testing::AssertionSuccess();
}

// How a song is started for the seek tests: song_play (the reduced set at
// 44100 Hz) or xmr_song_play_with with options.
struct PlayWay {
    const char* name;
    bool song_play;
    XmrPlayerOptions options;
};

const PlayWay PLAY_WAYS[] = {
    {"song_play", true, {XMR_EFFECTS_REDUCED, 0, {}, {}}},
    {"complete set", false, {XMR_EFFECTS_COMPLETE, 0, {}, {}}},
    {"complete set at 48000 Hz", false, {XMR_EFFECTS_COMPLETE, 48000, {}, {}}},
};

bool start(Song* song, const PlayWay& way, int64_t end_frame = -1) {
    return way.song_play ? song_play(song) : xmr_song_play_with(song, &way.options, end_frame);
}

// After a seek the device hears exactly what a player plays from that
// frame, at once and without a frame of the old sound, and the queries name
// the block of the new frame from the first moment, then follow the blocks
// heard. Forward, back, and beyond the pass (where looping play would be),
// to frames inside blocks and at their start, in both sets and at another
// rate.
TEST_F(Playback, SeekHearsThePlayersFramesFromThatFrame) {
    const int64_t played = 6 * XMR_BLOCK_FRAMES + 311;      // heard before the seek
    const int64_t after = 130 * XMR_BLOCK_FRAMES + 17;      // heard after it: more than a ring
    const int64_t targets[] = {40 * XMR_BLOCK_FRAMES + 500, 2 * XMR_BLOCK_FRAMES, 1, 0, 3 * 44100 + 77};
    for (const PlayWay& way : PLAY_WAYS) {
        SCOPED_TRACE(way.name);
        const Reference ref = reference(song, &way.options, 450);
        for (int64_t target : targets) {
            SCOPED_TRACE(target);
            test_device_reset(true, 0);
            ASSERT_TRUE(start(song, way));
            play_frames(played);
            ASSERT_TRUE(xmr_song_seek(song, target));
            EXPECT_TRUE(test_device_started());
            EXPECT_TRUE(same_position(heard_position(song), ref.blocks[size_t(target / XMR_BLOCK_FRAMES)]));
            // Block by block the queries name what is heard: the first few
            // blocks one at a time, then more than a ring at once.
            int64_t heard = 0;
            while (heard < after) {
                int64_t step = std::min<int64_t>(after - heard, XMR_BLOCK_FRAMES - (target + heard) % XMR_BLOCK_FRAMES);
                if (heard > 3 * XMR_BLOCK_FRAMES) step = after - heard;
                play_frames(step);
                heard += step;
                const int64_t block = (target + heard) / XMR_BLOCK_FRAMES;
                ASSERT_TRUE(same_position(heard_position(song), ref.blocks[size_t(block)])) << heard;
            }
            song_stop(song);
            ASSERT_TRUE(heard_from(0, ref.pcm.data(), played));
            EXPECT_TRUE(heard_from(played, &ref.pcm[size_t(target) * 2], after, true));
        }
    }
}

// Played once, the silence after end_frame stays at that frame of the song
// wherever a seek goes: before it the sound runs up to it, beyond it there
// is only silence.
TEST_F(Playback, SeekKeepsTheEndOfAPlayedOnceSong) {
    const XmrPlayerOptions options{};
    const int64_t end = 50 * XMR_BLOCK_FRAMES + 400;
    const Reference ref = reference(song, &options, 120);
    struct Case {
        int64_t target;
        int64_t sound;  // frames of sound heard before the silence
    } cases[] = {{end - 3000, 3000}, {end + 10, 0}, {10, end - 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        test_device_reset(true, 0);
        ASSERT_TRUE(xmr_song_play_with(song, &options, end));
        play_frames(XMR_BLOCK_FRAMES + 5);
        ASSERT_TRUE(xmr_song_seek(song, c.target));
        play_frames(c.sound + 10 * XMR_BLOCK_FRAMES);
        song_stop(song);
        std::vector<int16_t> want(ref.pcm.begin() + c.target * 2, ref.pcm.begin() + (c.target + c.sound) * 2);
        want.resize(want.size() + 10 * XMR_BLOCK_FRAMES * 2, 0);
        EXPECT_TRUE(heard_from(XMR_BLOCK_FRAMES + 5, want.data(), c.sound + 10 * XMR_BLOCK_FRAMES, true));
    }
}

// Paused, the device is closed, nothing is heard and the queries hold
// still; resumed, it goes on from the very frame it stopped at. Inside a
// block, at its start and at its last frame, and twice in a row.
TEST_F(Playback, PauseHoldsTheSoundAndTheQueries) {
    const XmrPlayerOptions options{};
    const Reference ref = reference(song, &options, 200);
    const int64_t pauses[] = {5 * XMR_BLOCK_FRAMES + 300, 9 * XMR_BLOCK_FRAMES, 13 * XMR_BLOCK_FRAMES - 1,
                              13 * XMR_BLOCK_FRAMES - 1};
    ASSERT_TRUE(xmr_song_play_with(song, &options, -1));
    int64_t heard = 0;
    for (int64_t at : pauses) {
        SCOPED_TRACE(at);
        play_frames(at - heard);
        heard = at;
        const XmrPosition before = heard_position(song);
        ASSERT_TRUE(xmr_song_pause(song, true));
        EXPECT_FALSE(test_device_is_open());
        EXPECT_TRUE(xmr_song_pause(song, true));  // already paused
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_TRUE(same_position(heard_position(song), before));
        EXPECT_TRUE(same_position(before, ref.blocks[size_t(at / XMR_BLOCK_FRAMES)]));
        EXPECT_FALSE(xmr_song_device_lost(song));
        ASSERT_TRUE(xmr_song_pause(song, false));
        EXPECT_TRUE(test_device_started());
        EXPECT_TRUE(same_position(heard_position(song), before));
        ASSERT_TRUE(settle());
    }
    EXPECT_TRUE(xmr_song_pause(song, false));  // not paused: nothing to do
    play_frames(150 * XMR_BLOCK_FRAMES);
    heard += 150 * XMR_BLOCK_FRAMES;
    EXPECT_TRUE(same_position(heard_position(song), ref.blocks[size_t(heard / XMR_BLOCK_FRAMES)]));
    song_stop(song);
    EXPECT_TRUE(heard_from(0, ref.pcm.data(), heard, true));
}

// A seek or new settings while paused: the queries name the new frame at
// once (the device will start there), nothing is heard until the resume,
// and then the sound from that frame.
TEST_F(Playback, SeekWhilePausedStartsThereOnResume) {
    const XmrPlayerOptions options{};
    const Reference ref = reference(song, &options, 200);
    ASSERT_TRUE(xmr_song_play_with(song, &options, -1));
    play_frames(4 * XMR_BLOCK_FRAMES + 100);
    ASSERT_TRUE(xmr_song_pause(song, true));
    const int64_t target = 70 * XMR_BLOCK_FRAMES + 250;
    ASSERT_TRUE(xmr_song_seek(song, target));
    EXPECT_FALSE(test_device_is_open());
    EXPECT_TRUE(same_position(heard_position(song), ref.blocks[70]));
    const XmrRenderSettings defaults{};
    ASSERT_TRUE(xmr_song_set_render(song, &defaults));  // mixed again from the same frame
    EXPECT_TRUE(same_position(heard_position(song), ref.blocks[70]));
    ASSERT_TRUE(xmr_song_pause(song, false));
    play_frames(40 * XMR_BLOCK_FRAMES);
    song_stop(song);
    ASSERT_TRUE(heard_from(0, ref.pcm.data(), 4 * XMR_BLOCK_FRAMES + 100));
    EXPECT_TRUE(heard_from(4 * XMR_BLOCK_FRAMES + 100, &ref.pcm[size_t(target) * 2], 40 * XMR_BLOCK_FRAMES, true));
}

// New settings reach the player and are heard from the frame being heard:
// from there the device plays what a player with those settings plays
// after a seek to that frame (with every channel muted, once the mixer
// acts on it, silence). The sound before is the old settings'.
TEST_F(Playback, RenderSettingsAreHeardFromTheFrameBeingHeard) {
    const XmrPlayerOptions options{};
    const Reference ref = reference(song, &options, 60);
    XmrPlayerOptions muted = options;
    muted.render.muted = ~uint64_t(0);
    muted.render.gain_db = -6.0f;
    const int64_t at = 7 * XMR_BLOCK_FRAMES + 123;
    const std::vector<int16_t> want = frames_after_seek(song, &muted, at, 30 * XMR_BLOCK_FRAMES);
    ASSERT_TRUE(xmr_song_play_with(song, &options, -1));
    play_frames(at);
    const XmrPosition before = heard_position(song);
    ASSERT_TRUE(xmr_song_set_render(song, &muted.render));
    // All 64 bits reach the player, those of channels the song lacks too.
    EXPECT_EQ(playback().player->options.render.muted, ~uint64_t(0));
    EXPECT_EQ(playback().player->options.render.gain_db, -6.0f);
    EXPECT_TRUE(same_position(heard_position(song), before));
    play_frames(30 * XMR_BLOCK_FRAMES);
    song_stop(song);
    ASSERT_TRUE(heard_from(0, ref.pcm.data(), at));
    EXPECT_TRUE(heard_from(at, want.data(), 30 * XMR_BLOCK_FRAMES, true));
    // Null settings are the defaults.
    ASSERT_TRUE(xmr_song_play_with(song, &muted, -1));
    ASSERT_TRUE(xmr_song_set_render(song, nullptr));
    EXPECT_EQ(playback().player->options.render.muted, 0u);
    song_stop(song);
}

// xmr_song_free of the song that plays stops its playback before the song
// goes, as song_free does, so the refill thread never reads a freed song;
// freeing another song leaves the playback alone. The same for a song
// being rendered block by block.
TEST_F(Playback, FreeingTheSongThatPlaysStopsIt) {
    for (const bool rendering : {false, true}) {
        Song* other = load_image(image);
        ASSERT_NE(other, nullptr);
        if (rendering) {
            ASSERT_TRUE(song_render_start(song));
            ASSERT_NE(song_render_block(song, nullptr), nullptr);
        } else {
            ASSERT_TRUE(song_play(song));
            play_frames(3 * XMR_BLOCK_FRAMES);
        }
        xmr_song_free(other);
        EXPECT_EQ(playback().current_song.load(), song) << rendering;
        EXPECT_EQ(playback().refill_thread != nullptr, !rendering);
        EXPECT_TRUE(heard_position(song).time_ms > 0) << rendering;
        xmr_song_free(song);
        song = nullptr;
        EXPECT_EQ(playback().current_song.load(), nullptr) << rendering;
        EXPECT_EQ(playback().refill_thread, nullptr) << rendering;
        EXPECT_EQ(playback().ring_pcm, nullptr) << rendering;
        EXPECT_FALSE(playback().active.load()) << rendering;
        song = load_image(image);
        ASSERT_NE(song, nullptr);
    }
    xmr_song_free(nullptr);
}

// A change of settings whose re-mixing finds no memory for its seek answers
// false and changes nothing: the player keeps its settings and the device
// plays on, frame for frame, what it would have played. So does a seek that
// finds none. With memory again, both work.
TEST_F(Playback, SettingsAndSeeksThatFindNoMemoryChangeNothing) {
    const XmrPlayerOptions options{};
    const Reference ref = reference(song, &options, 60);
    XmrRenderSettings muted{};
    muted.muted = ~uint64_t(0);
    ASSERT_TRUE(xmr_song_play_with(song, &options, -1));
    play_frames(7 * XMR_BLOCK_FRAMES + 123);
    const XmrPosition before = heard_position(song);
    refuse_try_alloc = true;
    const bool set = xmr_song_set_render(song, &muted);
    const bool sought = xmr_song_seek(song, 3 * XMR_BLOCK_FRAMES);
    refuse_try_alloc = false;
    EXPECT_FALSE(set);
    EXPECT_FALSE(sought);
    EXPECT_EQ(playback().player->options.render.muted, 0u);
    EXPECT_TRUE(same_position(heard_position(song), before));
    play_frames(40 * XMR_BLOCK_FRAMES);
    EXPECT_TRUE(heard_from(0, ref.pcm.data(), 47 * XMR_BLOCK_FRAMES + 123, true));
    EXPECT_TRUE(xmr_song_set_render(song, &muted));
    EXPECT_EQ(playback().player->options.render.muted, ~uint64_t(0));
    EXPECT_TRUE(xmr_song_seek(song, 3 * XMR_BLOCK_FRAMES));
    song_stop(song);
}

// Nothing plays: not before a play, not after a stop, not for another song,
// not while rendering blocks; and no seek to a negative frame.
TEST_F(Playback, SeekPauseAndSettingsNeedASongThatPlays) {
    Song* other = load_image(image);
    const XmrRenderSettings settings{};
    auto none_answers = [&](Song* s) {
        EXPECT_FALSE(xmr_song_seek(s, 0));
        EXPECT_FALSE(xmr_song_pause(s, true));
        EXPECT_FALSE(xmr_song_pause(s, false));
        EXPECT_FALSE(xmr_song_set_render(s, &settings));
    };
    none_answers(song);
    ASSERT_TRUE(song_play(song));
    none_answers(other);
    none_answers(nullptr);
    EXPECT_FALSE(xmr_song_seek(song, -1));
    EXPECT_TRUE(xmr_song_seek(song, 0));
    song_stop(song);
    none_answers(song);
    ASSERT_TRUE(song_render_start(song));
    none_answers(song);
    song_render_stop(song);
    song_free(other);
}

// A seek while the device is away is served at once (no waiting for the
// device), the queries name the new frame, and when the device is back the
// sound starts there.
TEST_F(Playback, SeekWhileTheDeviceIsLost) {
    const XmrPlayerOptions options{};
    const Reference ref = reference(song, &options, 100);
    ASSERT_TRUE(xmr_song_play_with(song, &options, -1));
    play_frames(3 * XMR_BLOCK_FRAMES + 200);
    test_device_lose();
    ASSERT_TRUE(wait_until([&] { return xmr_song_device_lost(song); }, 2000));
    const int64_t target = 30 * XMR_BLOCK_FRAMES + 600;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(xmr_song_seek(song, target));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    EXPECT_TRUE(same_position(heard_position(song), ref.blocks[30]));
    EXPECT_TRUE(xmr_song_device_lost(song));
    test_device_return();
    ASSERT_TRUE(wait_until([&] { return !xmr_song_device_lost(song); }, 1500));
    ASSERT_TRUE(settle());
    play_frames(20 * XMR_BLOCK_FRAMES);
    song_stop(song);
    ASSERT_TRUE(heard_from(0, ref.pcm.data(), 3 * XMR_BLOCK_FRAMES + 200));
    EXPECT_TRUE(heard_from(3 * XMR_BLOCK_FRAMES + 200, &ref.pcm[size_t(target) * 2], 20 * XMR_BLOCK_FRAMES, true));
}

// Seeks, pauses, resumes and new settings one after another while the
// device runs ahead and another thread reads the queries: every reading is
// exactly what a player names for the block it gives, and the song is
// still heard as the player plays it afterwards (the sanitizer builds see
// any unguarded touch).
TEST_F(Playback, RequestsWhileAnotherThreadReadsTheQueries) {
    const XmrPlayerOptions options{};
    const Reference ref = reference(song, &options, 800);
    ASSERT_TRUE(xmr_song_play_with(song, &options, -1));
    std::atomic<bool> done{false};
    std::atomic<int32_t> wrong{0}, readings{0};
    std::thread reader([&] {
        while (!done.load()) {
            XmrPosition at;
            if (!xmr_song_position(song, &at)) continue;
            readings.fetch_add(1);
            if (at.block < 0 || at.block >= int64_t(ref.blocks.size()) ||
                !same_position(at, ref.blocks[size_t(at.block)]))
                wrong.fetch_add(1);
        }
    });
    XmrRenderSettings settings{};
    for (int i = 0; i < 40; ++i) {
        switch (i % 5) {
            case 0: ASSERT_TRUE(xmr_song_seek(song, (i * 7919) % (300 * XMR_BLOCK_FRAMES))); break;
            case 1: ASSERT_TRUE(xmr_song_pause(song, true)); break;
            case 2: ASSERT_TRUE(xmr_song_pause(song, false)); break;
            case 3:
                settings.muted ^= 1u << (i % 2);
                ASSERT_TRUE(xmr_song_set_render(song, &settings));
                break;
            case 4: ASSERT_TRUE(xmr_song_seek(song, XMR_BLOCK_FRAMES * i)); break;
        }
        test_device_skip(XMR_BLOCK_FRAMES * 4 + 4 * uint32_t(i));
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0) << readings.load();
    EXPECT_GT(readings.load(), 0);
    settings = XmrRenderSettings{};
    ASSERT_TRUE(xmr_song_set_render(song, &settings));
    ASSERT_TRUE(xmr_song_seek(song, 100 * XMR_BLOCK_FRAMES + 3));
    test_device_reset(true, 0);  // a fresh recording from here
    ASSERT_TRUE(xmr_song_seek(song, 100 * XMR_BLOCK_FRAMES + 3));
    play_frames(10 * XMR_BLOCK_FRAMES);
    song_stop(song);
    EXPECT_TRUE(heard_from(0, &ref.pcm[(100 * XMR_BLOCK_FRAMES + 3) * 2], 10 * XMR_BLOCK_FRAMES, true));
}

}  // namespace
