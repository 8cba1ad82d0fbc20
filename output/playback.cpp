// Starting and stopping playback, the refill thread that keeps the looping
// ring filled behind the device (and serves song_control.cpp's requests),
// and the position queries.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "output/output.h"
#include "platform/platform.h"
#include "song/song.h"
#include "stream/stream.h"

Playback& playback() {
    static Playback state{};
    return state;
}

namespace {

// Extends the device's 32-bit byte position to 64 bits, so that the block
// derived from it stays continuous when the counter wraps after 2^32 bytes.
// Played sound cannot be unplayed: a reading below the last one (a device
// whose latency estimate settles late) is no progress, not a jump ahead by
// almost 2^32 bytes or a step back, either of which would refill blocks the
// device has still to play.
uint64_t extend_position(DevicePosition* d, uint32_t raw) {
    if (!d->started) {
        d->bytes = raw;
        d->last_raw = raw;
        d->started = true;
    } else if (int32_t(raw - d->last_raw) > 0) {
        d->bytes += uint32_t(raw - d->last_raw);
        d->last_raw = raw;
    }
    return d->bytes;
}

// Milliseconds until the device reaches the next block boundary. Waking
// there, rather than polling, publishes the block being heard as it starts
// and refills the one left behind, once a block.
uint32_t ms_to_next_block(uint64_t into_block, uint32_t rate) {
    const uint64_t left = uint64_t(BLOCK_FRAMES) - into_block;
    return uint32_t((left * 1000 + rate - 1) / rate);
}

// A lost device is tried again this often; while it is away the thread
// wakes in steps of RETRY_STEP_MS only to see whether playback stops or a
// request waits.
constexpr uint32_t REOPEN_MS = 1000;
constexpr uint32_t RETRY_STEP_MS = 100;

// Opens the device for the ring; false when there is none.
bool open_device(Playback& p) {
    // The player's rate: MIX_RATE for the song interface, the options' for
    // xmr_song_play_with.
    const AudioFormat format{p.player->state.voices.rate, 2, 16};
    p.wave_out = p.backend->open(&format);
    if (!p.wave_out) return false;
    p.backend->prepare(p.wave_out, p.ring_pcm, uint32_t(RING_FRAMES) * 4);
    return true;
}

// Starts the open device `from` bytes into the ring; a device that will not
// play is closed again.
bool start_device(Playback& p, uint32_t from) {
    if (p.backend->write(p.wave_out, from)) return true;
    playback_close_device(p);
    return false;
}

// Moves the first `by` of `bytes` bytes to the end, in place: a rotation by
// three reversals.
void turn_left(void* data, size_t bytes, size_t by) {
    auto* b = static_cast<uint8_t*>(data);
    std::reverse(b, b + by);
    std::reverse(b + by, b + bytes);
    std::reverse(b, b + bytes);
}

uint32_t refill_thread() {
    Playback& p = playback();
    // A device that would not start at all starts from the ring's front.
    RefillState state{};
    // A lost device (closed, the ring turned to put the block last heard at
    // its front) is opened again at once and then about once a second until
    // it plays or playback stops; the thread sleeps in between, in short
    // steps so that a stop or a request never waits long. The queries hold
    // still: they name the block last heard. The device starts again at the
    // frame last heard, or where a seek went meanwhile.
    uint32_t retry_ms = 0;
    for (;;) {
        if (PlaybackServeFn serve = p.serve_requests.load(std::memory_order_acquire)) serve(p, state);
        if (p.stop_requested.load(std::memory_order_acquire)) break;
        if (!p.wave_out) {
            if (retry_ms == 0) {
                if (playback_reopen_device(p, state)) {
                    p.device_lost.store(false, std::memory_order_release);
                    continue;
                }
                retry_ms = REOPEN_MS;
            }
            plat_sleep_ms(RETRY_STEP_MS);
            retry_ms -= RETRY_STEP_MS;
            continue;
        }
        uint64_t into_block = 0;
        if (playback_follow_device(p, state, &into_block)) {
            playback_lose_device(p);
            continue;
        }
        plat_sleep_ms(ms_to_next_block(into_block, uint32_t(p.player->state.voices.rate)));
    }
    return 0;
}

void release_buffers(Playback& p) {
    mem_free(p.ring_pcm);
    p.ring_pcm = nullptr;
    mem_free(p.block_info);
    p.block_info = nullptr;
}

}  // namespace

// The device reads the ring until it is reset; only then may it go. An
// open device always has the ring prepared: it is opened for it.
void playback_close_device(Playback& p) {
    p.backend->reset(p.wave_out);
    p.backend->unprepare(p.wave_out);
    p.backend->close(p.wave_out);
    p.wave_out = nullptr;
}

void playback_lose_device(Playback& p) {
    playback_close_device(p);
    p.device_lost.store(true, std::memory_order_release);
    playback_hold_ring(p);
}

bool playback_reopen_device(Playback& p, RefillState& state) {
    if (!open_device(p) || !start_device(p, state.resume_from)) return false;
    state.position = DevicePosition{};
    return true;
}

void playback_hold_ring(Playback& p) {
    const int32_t heard = p.play_index.load(std::memory_order_relaxed);
    turn_left(p.ring_pcm, size_t(RING_FRAMES) * 4, size_t(heard) * BLOCK_FRAMES * 4);
    turn_left(p.block_info, RING_BLOCKS * sizeof(BlockInfo), size_t(heard) * sizeof(BlockInfo));
    p.fill_index.store(0, std::memory_order_relaxed);
    p.play_index.store(0, std::memory_order_release);
}

bool playback_follow_device(Playback& p, RefillState& state, uint64_t* into_block) {
    // Asked before the position, which a lost device holds at the frame
    // last heard.
    const bool lost = p.backend->lost(p.wave_out);
    const uint32_t raw = p.backend->position(p.wave_out);
    uint64_t bytes = extend_position(&state.position, raw);
    // A lost device may name an earlier frame than it did while it ran.
    if (lost) bytes += int64_t(int32_t(raw - state.position.last_raw));
    // The ring holds whole blocks, so one division of the frame within
    // the ring gives both the block and the frame within it.
    const uint64_t in_ring = bytes / 4 % uint64_t(RING_FRAMES);
    int32_t current = int32_t(in_ring / uint64_t(BLOCK_FRAMES));
    *into_block = in_ring % uint64_t(BLOCK_FRAMES);
    // The blocks before the one last named have been refilled with what
    // follows the ring: a lost device's step back stops at that block's
    // start.
    const int32_t named = p.play_index.load(std::memory_order_relaxed);
    if (lost && current != named && (named - current + RING_BLOCKS) % RING_BLOCKS < RING_BLOCKS / 2) {
        current = named;
        *into_block = 0;
    }
    if (p.fill_index.load(std::memory_order_relaxed) != current) {
        // The block being heard is named before the blocks left behind
        // are refilled, so the queries follow the sound, not the filling.
        playback_publish_heard(p, current);
        while (p.fill_index.load(std::memory_order_relaxed) != current) playback_fill_block(p);
    }
    state.resume_from = uint32_t(*into_block) * 4;
    return lost;
}

void playback_prepare(const Song* song) {
    Playback& p = playback();
    if (!p.player) {
        p.player = static_cast<Player*>(mem_alloc(sizeof(Player)));
        new (p.player) Player{};
    }
    player_start(p.player, song);
    p.current_song.store(song, std::memory_order_release);
    p.block_info = static_cast<BlockInfo*>(mem_alloc(RING_BLOCKS * sizeof(BlockInfo)));
    // The stop playback_begin starts with left both indices at 0 and the
    // position clear.
    p.blocks_heard = 0;
    p.end_frame = -1;
    p.active.store(true, std::memory_order_release);
}

void playback_fill_block(Playback& p) {
    const int32_t k = p.fill_index.load(std::memory_order_relaxed);
    int16_t* pcm = p.ring_pcm + size_t(k) * BLOCK_FRAMES * 2;
    p.block_info[k] = player_fill_block(p.player, pcm);
    playback_silence_after_end(p, pcm);
    p.fill_index.store(k + 1 >= RING_BLOCKS ? 0 : k + 1, std::memory_order_release);
}

// Counted in the song's frames, so that after a seek the silence still
// starts where the song's frame end_frame is.
void playback_silence_after_end(Playback& p, int16_t* pcm) {
    if (p.end_frame < 0) return;
    const int64_t first = (p.player->state.blocks_filled - 1) * BLOCK_FRAMES;
    const int64_t keep = p.end_frame - first;
    if (keep < BLOCK_FRAMES) {
        const int64_t from = keep < 0 ? 0 : keep;
        std::memset(pcm + from * 2, 0, size_t(BLOCK_FRAMES - from) * 4);
    }
}

void playback_publish_heard(Playback& p, int32_t index) {
    const int32_t before = p.play_index.load(std::memory_order_relaxed);
    p.blocks_heard += (index - before + RING_BLOCKS) % RING_BLOCKS;
    p.play_index.store(index, std::memory_order_release);
    position_publish(&p.heard, p.block_info[index], p.blocks_heard);
}

bool playback_begin(Song* song) {
    if (!song) return false;
    song_stop(song);
    playback_prepare(song);
    playback().ring_pcm = static_cast<int16_t*>(mem_alloc(RING_FRAMES * 4));
    return true;
}

bool playback_fill_ahead(Song* song, int64_t end_frame) {
    // song_play's rule, which its callers were given: it stops whatever
    // plays and then refuses without a complete stream table, although
    // nothing here reads a stream.
    if (song && !stream_callbacks_complete()) {
        song_stop(song);
        return false;
    }
    if (!playback_begin(song)) return false;
    Playback& p = playback();
    p.end_frame = end_frame;
    do {
        playback_fill_block(p);
    } while (p.fill_index.load(std::memory_order_relaxed) != 0);
    position_publish(&p.heard, p.block_info[0], 0);
    return true;
}

bool playback_start_device() {
    Playback& p = playback();
    if (!p.ring_pcm || p.wave_out) return false;
    p.backend = audio_backend();
    if (!open_device(p)) {
        // Without a device nothing plays: no ring, and the queries say 0.
        // The blocks' positions stay as filled: without the ring nothing
        // reads them.
        mem_free(p.ring_pcm);
        p.ring_pcm = nullptr;
        position_clear(&p.heard);
        return false;
    }
    // A device that opens but will not play counts as lost from the start:
    // the refill thread tries it again as it would after a loss.
    if (!start_device(p, 0)) p.device_lost.store(true, std::memory_order_release);
    p.stop_requested.store(0, std::memory_order_seq_cst);
    p.refill_thread = plat_thread_start(refill_thread);
    plat_thread_set_time_critical(p.refill_thread);
    return true;
}

bool song_play(Song* song) { return playback_fill_ahead(song) && playback_start_device(); }

bool song_stop(Song* song) {
    if (!song) return false;
    playback_stop(playback());
    return true;
}

void playback_stop(Playback& p) {
    p.stop_requested.store(1, std::memory_order_seq_cst);
    // Joined rather than waited for through a flag: a thread that has not
    // run yet, or is inside a block, must not be left running over the
    // buffers released below.
    if (p.refill_thread) {
        plat_thread_join(p.refill_thread);
        p.refill_thread = nullptr;
    }
    if (p.wave_out) playback_close_device(p);
    release_buffers(p);
    p.device_lost.store(false, std::memory_order_release);
    p.current_song.store(nullptr, std::memory_order_release);
    p.active.store(false, std::memory_order_release);
    p.fill_index.store(0, std::memory_order_relaxed);
    p.play_index.store(0, std::memory_order_release);
    position_clear(&p.heard);
}

bool xmr_song_position(const Song* song, XmrPosition* position) {
    if (!position) return false;
    *position = XmrPosition{};
    Playback& p = playback();
    if (!song || !p.active.load(std::memory_order_acquire)) return false;
    position_read(&p.heard, position);
    return true;
}

bool xmr_song_device_lost(const Song* song) {
    Playback& p = playback();
    return song && p.active.load(std::memory_order_acquire) &&
           p.device_lost.load(std::memory_order_acquire);
}

int32_t song_get_order(Song* song) {
    XmrPosition position;
    xmr_song_position(song, &position);
    return position.order;
}

int32_t song_get_row(Song* song) {
    XmrPosition position;
    xmr_song_position(song, &position);
    return position.row;
}

int32_t song_get_time(Song* song) {
    XmrPosition position;
    xmr_song_position(song, &position);
    return position.time_ms;
}
