// Playback of the song interface against the test device: the ring,
// the refill thread and the position queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "output/output.h"
#include "platform/platform.h"
#include "platform/test_device/audio_test_device.h"
#include "stream/stream.h"
#include "support/songs.h"
#include "support/xm_writer.h"

using namespace xmtest;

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
    EXPECT_EQ(pcm.size(), size_t(3 * 884 * 2));
}

TEST_F(Playback, CatchesUpSeveralRingsIn) {
    // Three whole rings plus 2 blocks and 10 frames: the device is in block 2,
    // and one pass refills blocks 0 and 1.
    test_device_reset(true, (3 * 88400 + 2 * 884 + 10) * 4);
    std::vector<int16_t> expected;
    std::vector<BlockInfo> infos;
    render_blocks(song, 102, &expected, &infos);
    ASSERT_TRUE(song_play(song));
    ASSERT_TRUE(wait_for_play_index(2));
    EXPECT_EQ(playback().fill_index.load(), 2);
    EXPECT_EQ(song_get_time(song), infos[2].time_ms);
    // Blocks 0 and 1 now hold the sound that follows the first pass.
    EXPECT_EQ(std::memcmp(playback().ring_pcm, &expected[100 * 884 * 2], 2 * 884 * 4), 0);
    song_stop(song);
}

TEST_F(Playback, PlayWhilePlayingStartsAgain) {
    Song* other = load_image(image);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(song_play(other));
    test_device_play(5 * 884 * 4);
    ASSERT_TRUE(wait_for_play_index(5));
    ASSERT_TRUE(song_play(song));
    EXPECT_EQ(playback().current_song, song);
    EXPECT_EQ(playback().play_index.load(), 0);
    EXPECT_EQ(song_get_time(song), 20);
    song_free(other);  // stops whatever plays, as a failed load would
    EXPECT_EQ(playback().current_song, nullptr);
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
        test_device_play(884 * 4 - first_step);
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
    const int64_t end = 102 * 884 + 300;
    std::vector<int16_t> expected;
    render_blocks(song, 106, &expected, nullptr);
    std::fill(expected.begin() + end * 2, expected.end(), int16_t(0));
    ASSERT_TRUE(playback_fill_ahead(song, end));
    ASSERT_TRUE(playback_start_device());
    for (int b = 0; b < 106; ++b) {
        ASSERT_TRUE(wait_for_play_index(b % 100)) << b;
        test_device_play(884 * 4);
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
    expect_device_hears_render(song, 260, 884 * 4 / 2 - 12);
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
            test_device_skip(884 * 4 * 3 + 100);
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
        EXPECT_EQ(playback().current_song, nullptr);
        EXPECT_EQ(playback().fill_index.load(), 0);
    }
}

// song_stop right after song_play, before the new refill thread has had a
// chance to run: it must not return while that thread can still touch the
// buffers it releases (the sanitizer builds see any such touch).
TEST_F(Playback, StopBeforeTheRefillThreadRan) {
    for (int i = 0; i < 200; ++i) {
        test_device_reset(true, uint32_t(i) * 884 * 4 * 7);
        ASSERT_TRUE(song_play(song));
        test_device_skip(884 * 4 * 5);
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
    const uint32_t ring_bytes = 88400 * 4;
    const uint32_t start = uint32_t((uint64_t(1) << 32) / ring_bytes * ring_bytes);
    // It wraps after about 40 blocks.
    ASSERT_LT(uint64_t(start) + 30 * 884 * 4, uint64_t(1) << 32);
    ASSERT_GT(uint64_t(start) + 50 * 884 * 4, uint64_t(1) << 32);
    test_device_reset(true, start);
    expect_device_hears_render(song, 220, 884 * 4 - 4);
    EXPECT_LT(test_device_position(), start);  // it has wrapped
}

// A position reading below the last one (a device whose latency estimate
// settles late) is no progress: nothing is refilled until the device is
// really past a block, and the blocks it has still to play stay intact.
TEST_F(Playback, PositionSteppingBackRefillsNothing) {
    std::vector<int16_t> expected;
    render_blocks(song, 110, &expected, nullptr);
    ASSERT_TRUE(song_play(song));
    test_device_skip(5 * 884 * 4);
    ASSERT_TRUE(wait_for_play_index(5));
    test_device_skip(uint32_t(0) - 3 * 884 * 4);  // back to block 2
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(playback().play_index.load(), 5);
    EXPECT_EQ(playback().fill_index.load(), 5);
    EXPECT_EQ(std::memcmp(playback().ring_pcm + 5 * 884 * 2, &expected[5 * 884 * 2], 95 * 884 * 4), 0);
    test_device_skip(4 * 884 * 4);  // block 6 at last
    ASSERT_TRUE(wait_for_play_index(6));
    EXPECT_EQ(std::memcmp(playback().ring_pcm + 5 * 884 * 2, &expected[105 * 884 * 2], 884 * 4), 0);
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
    test_device_play(30 * 884 * 4);  // a stall of 30 blocks: one pass refills all
    ASSERT_TRUE(wait_for_play_index(30));
    EXPECT_EQ(song_get_time(song), infos[30].time_ms);
    for (int b = 0; b < 30; ++b)
        ASSERT_EQ(std::memcmp(playback().ring_pcm + b * 884 * 2, &expected[(100 + b) * 884 * 2], 884 * 4), 0) << b;
    for (int b = 30; b < 200; ++b) {
        ASSERT_TRUE(wait_for_play_index(b % 100)) << b;
        test_device_play(884 * 4);
    }
    const std::vector<uint8_t>& heard = test_device_recording();
    ASSERT_EQ(std::memcmp(heard.data(), expected.data(), 200 * 884 * 4), 0);

    test_device_skip(150 * 884 * 4);  // more than a whole ring
    ASSERT_TRUE(wait_for_play_index(50));
    EXPECT_EQ(playback().fill_index.load(), 50);
    EXPECT_EQ(song_get_time(song), playback().block_info[50].time_ms);
    // Two passes were refilled (render blocks up to 299); this pass goes on
    // with 300, in order.
    EXPECT_EQ(playback().block_info[0].time_ms, infos[300].time_ms);
    EXPECT_EQ(playback().block_info[49].time_ms, infos[349].time_ms);
    EXPECT_EQ(std::memcmp(playback().ring_pcm, &expected[300 * 884 * 2], 50 * 884 * 4), 0);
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
        {"back at once", 300, 0, 0, {884 * 4, 0}},
        {"lost late in a block", 800, 0, 0, {884 * 4, 0}},
        {"stepping back within the block", 300, 200, 0, {884 * 4, 0}},
        // Block 9 has been refilled with what follows the ring by then.
        {"stepping back into the block before", 100, 300, 0, {884 * 4, 0}},
        {"away for two and a half seconds", 300, 0, 2500, {884 * 4, 0}},
        {"back with other periods", 300, 0, 0, {1000, 884 * 4 - 1000}},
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
            test_device_play(884 * 4);
        }
        ASSERT_TRUE(wait_for_play_index(10));
        test_device_play(fault.frames_into_block * 4);
        const int32_t heard = 10 * 884 + int32_t(fault.frames_into_block);
        const int32_t lost_at = heard - int32_t(fault.back_frames);
        const int32_t resumed = lost_at < 10 * 884 ? 10 * 884 : lost_at;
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
        want.insert(want.end(), render + size_t(resumed) * 4, render + size_t(resumed + 30 * 884) * 4);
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
        test_device_play(884 * 4);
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

}  // namespace
