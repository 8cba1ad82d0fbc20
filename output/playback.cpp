// Starting and stopping playback, the refill thread that keeps the looping
// ring filled behind the device, and the position queries.
#include "frontend/helpers.h"
#include "output/output.h"
#include "output/playback_setup.h"
#include "platform/platform.h"
#include "song/song.h"
#include "stream/stream.h"

std::atomic<uint8_t> stop_requested{0};
std::atomic<uint8_t> filling{0};
std::atomic<uint8_t> thread_done{1};

static void* wave_out;
static const AudioBackend* wave_backend;
static bool ring_prepared;
static PlatThread* refill_thread_handle;

// Extends the device's 32-bit byte position to 64 bits, so that the block
// derived from it stays continuous when the counter wraps after 2^32 bytes.
// Played sound cannot be unplayed: a reading below the last one (a device
// whose latency estimate settles late) is no progress, not a jump ahead by
// almost 2^32 bytes or a step back, either of which would refill blocks the
// device has still to play.
struct DevicePosition {
    uint64_t bytes;
    uint32_t last_raw;
    bool started;
};

static uint64_t extend_position(DevicePosition* p, uint32_t raw) {
    if (!p->started) {
        p->bytes = raw;
        p->last_raw = raw;
        p->started = true;
    } else if (int32_t(raw - p->last_raw) > 0) {
        p->bytes += uint32_t(raw - p->last_raw);
        p->last_raw = raw;
    }
    return p->bytes;
}

// Sleeps until the device reaches the next block boundary, so that the block
// being heard is published as it starts and the thread wakes once a block.
static uint32_t ms_until_next_block(uint64_t frames) {
    const uint64_t left = uint64_t(block_frames) - frames % uint64_t(block_frames);
    return uint32_t((left * 1000 + uint64_t(mix_rate) - 1) / uint64_t(mix_rate));
}

static uint32_t refill_thread() {
    thread_done.store(0, std::memory_order_release);
    DevicePosition position{};
    while (!stop_requested.load(std::memory_order_acquire)) {
        const uint64_t bytes = extend_position(&position, wave_backend->position(wave_out));
        const uint64_t frames = bytes / 4;
        const int32_t current = int32_t((frames % uint64_t(ring_frames)) / uint64_t(block_frames));
        if (fill_index != current) {
            // The queries name the block being heard before the blocks left
            // behind are refilled: the record of the block just left is
            // rewritten for the next pass through the ring and must no longer
            // be the one they read.
            play_index.store(current, std::memory_order_release);
            while (fill_index != current) {
                filling.store(1, std::memory_order_seq_cst);
                fill_block();
                filling.store(0, std::memory_order_release);
            }
        }
        plat_sleep_ms(ms_until_next_block(frames));
    }
    thread_done.store(1, std::memory_order_release);
    return 0;
}

bool song_play(Song* song) {
    if (!song) return false;
    song_stop(song);
    if (!stream_callbacks_complete()) return false;

    playback_prepare(song);

    wave_backend = audio_backend();
    const AudioFormat format{mix_rate, 2, 16};
    wave_out = wave_backend->open(&format);
    if (!wave_out) return false;

    playback_alloc_ring();
    wave_backend->prepare(wave_out, ring_pcm, uint32_t(ring_frames) * 4);
    ring_prepared = true;
    playback_alloc_mix_buffer();
    playback_fill_ring();
    wave_backend->write(wave_out);

    stop_requested.store(0, std::memory_order_seq_cst);
    refill_thread_handle = plat_thread_start(refill_thread);
    plat_thread_set_time_critical(refill_thread_handle);
    return true;
}

bool song_stop(Song* song) {
    if (!song) return false;
    stop_requested.store(1, std::memory_order_seq_cst);
    while (filling.load(std::memory_order_acquire)) {
    }
    // Joining rather than waiting for thread_done: a thread that has not run
    // yet still shows the flag of the previous one, and must not be left
    // running over the buffers released below.
    if (refill_thread_handle) {
        plat_thread_join(refill_thread_handle);
        refill_thread_handle = nullptr;
    }
    if (mix_buffer_raw) {
        mem_free(mix_buffer_raw);
        mix_buffer_raw = nullptr;
        mix_buffer = nullptr;
    }
    // The device reads the ring until it is reset; only then may it go.
    if (wave_out) wave_backend->reset(wave_out);
    if (ring_pcm) {
        if (ring_prepared && wave_out) wave_backend->unprepare(wave_out);
        ring_prepared = false;
        mem_free(ring_pcm);
        ring_pcm = nullptr;
    }
    current_song = nullptr;
    if (block_info) {
        mem_free(block_info);
        block_info = nullptr;
    }
    if (wave_out) {
        wave_backend->close(wave_out);
        wave_out = nullptr;
    }
    fill_index = 0;
    play_index.store(0, std::memory_order_release);
    return true;
}

// The record at play_index describes the end of the block being heard. It is
// read as a whole, so a query never mixes fields of two fills.
static bool heard_block(const Song* song, BlockInfo* info) {
    if (!song || !block_info) return false;
    *info = block_info[play_index.load(std::memory_order_acquire)].load(std::memory_order_acquire);
    return true;
}

int32_t song_get_order(Song* song) {
    BlockInfo info;
    return heard_block(song, &info) ? info.order : 0;
}

int32_t song_get_row(Song* song) {
    BlockInfo info;
    return heard_block(song, &info) ? info.row : 0;
}

int32_t song_get_time(Song* song) {
    BlockInfo info;
    return heard_block(song, &info) ? info.time_ms : 0;
}
