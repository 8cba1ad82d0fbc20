// Seeking, pausing and render settings of the song that plays through the
// device: the song interface's xmr_song_seek, xmr_song_pause and
// xmr_song_set_render, each a request the refill thread serves between
// blocks, since it alone touches the player, the ring and the device.
#include <cstring>

#include "output/output.h"
#include "platform/platform.h"

namespace {

// How often a paused refill thread looks for requests and for a stop.
constexpr uint32_t PAUSED_STEP_MS = 5;

// Starts the device again state.resume_from bytes into the held ring; one
// that will not start is lost, and the thread tries it again.
void start_again(Playback& p, RefillState& state) {
    if (!playback_reopen_device(p, state)) p.device_lost.store(true, std::memory_order_release);
}

// Refills the whole ring from `frame` on (the player has just gone there)
// and starts a device that was playing again at that frame. The device is
// closed first: a device holds sound of its own beyond the frame heard (half
// a second with ALSA), and only closing it throws that away. The queries
// name the new block once the device has started on it (at once while
// paused or lost: the device will start there).
void refill_from_seek(Playback& p, RefillState& state, int64_t frame) {
    Player* player = p.player;
    const bool playing = p.wave_out != nullptr;
    if (playing) playback_close_device(p);
    // The seek has mixed the block that holds the frame as playing mixes it.
    std::memcpy(p.ring_pcm, player->pcm, sizeof player->pcm);
    XmrPosition at;
    xmr_player_position(player, &at);
    p.block_info[0] = BlockInfo{uint8_t(at.order), uint8_t(at.row), at.time_ms};
    playback_silence_after_end(p, p.ring_pcm);
    p.fill_index.store(1, std::memory_order_relaxed);
    while (p.fill_index.load(std::memory_order_relaxed) != 0) playback_fill_block(p);
    p.play_index.store(0, std::memory_order_release);
    p.blocks_heard = at.block;
    state.resume_from = uint32_t(frame % BLOCK_FRAMES) * 4;
    if (playing) start_again(p, state);
    position_publish(&p.heard, p.block_info[0], p.blocks_heard);
}

bool seek(Playback& p, RefillState& state, int64_t frame) {
    Player* player = p.player;
    if (!state.seek_keys_fresh) {
        player_drop_seek_keys(player);
        state.seek_keys_fresh = true;
    }
    if (!xmr_player_seek(player, frame)) return false;
    refill_from_seek(p, state, frame);
    return true;
}

// The frame being heard: in the block the queries name (whose number is the
// song's block: every block of the ring follows the one before it, and a
// seek starts the count at the seek's block).
int64_t frame_heard(Playback& p, RefillState& state) {
    uint64_t into_block = state.resume_from / 4;
    // Lost as it is asked: what the thread does on a loss.
    if (p.wave_out && playback_follow_device(p, state, &into_block)) playback_lose_device(p);
    return p.blocks_heard * BLOCK_FRAMES + int64_t(into_block);
}

void pause(Playback& p, RefillState& state) {
    if (p.paused) return;
    if (p.wave_out) {
        // Where it is heard, lost or not: there it starts again.
        uint64_t into_block = 0;
        playback_follow_device(p, state, &into_block);
        playback_close_device(p);
    }
    playback_hold_ring(p);
    p.paused = true;
}

// A device that was lost before the pause is left to the thread's attempts.
void resume(Playback& p, RefillState& state) {
    if (!p.paused) return;
    p.paused = false;
    if (p.device_lost.load(std::memory_order_relaxed)) return;
    playback_hold_ring(p);
    start_again(p, state);
}

// New settings are heard from the frame being heard: the sound ahead in the
// ring and in the device was mixed with the old ones, so it is mixed again
// from there, as a seek to that frame does. The frame is found first, with
// the old settings (finding it refills the blocks the device has left
// behind): a seek that finds no memory then puts the old settings back, and
// the ring, the device and the player are all as they were.
bool set_render(Playback& p, RefillState& state, const XmrRenderSettings& settings) {
    const int64_t frame = frame_heard(p, state);
    const XmrRenderSettings before = p.player->options.render;
    xmr_player_set_render(p.player, &settings);
    if (seek(p, state, frame)) return true;
    xmr_player_set_render(p.player, &before);
    return false;
}

void serve_one(Playback& p, RefillState& state) {
    const uint32_t made = p.requests_made.load(std::memory_order_acquire);
    if (made == p.requests_served.load(std::memory_order_relaxed)) return;
    PlaybackRequest& r = p.request;
    r.ok = true;
    switch (r.kind) {
        case REQUEST_SEEK: r.ok = seek(p, state, r.frame); break;
        case REQUEST_PAUSE: pause(p, state); break;
        case REQUEST_RESUME: resume(p, state); break;
        case REQUEST_RENDER: r.ok = set_render(p, state, r.render); break;
    }
    p.requests_served.store(made, std::memory_order_release);
}

// While paused the thread stays here, serving requests, until it is resumed
// or playback stops. Called as playback stops, it releases the seek keys
// (several megabytes after a long song) with the play; a stop that comes
// just after the thread's last call leaves them to the next play's first
// seek.
void serve_requests(Playback& p, RefillState& state) {
    serve_one(p, state);
    while (p.paused && !p.stop_requested.load(std::memory_order_acquire)) {
        plat_sleep_ms(PAUSED_STEP_MS);
        serve_one(p, state);
    }
    if (p.stop_requested.load(std::memory_order_acquire)) {
        p.paused = false;
        player_drop_seek_keys(p.player);
    }
}

// Hands the request to the refill thread and waits for its answer: at most
// about a block while the device plays.
bool request(const Song* song, const PlaybackRequest& r) {
    Playback& p = playback();
    if (!song || song != p.current_song.load(std::memory_order_relaxed) || !p.refill_thread) return false;
    p.serve_requests.store(serve_requests, std::memory_order_release);
    p.request = r;
    const uint32_t made = p.requests_made.load(std::memory_order_relaxed) + 1;
    p.requests_made.store(made, std::memory_order_release);
    while (p.requests_served.load(std::memory_order_acquire) != made) plat_sleep_ms(1);
    return p.request.ok;
}

}  // namespace

bool xmr_song_seek(Song* song, int64_t frame) {
    if (frame < 0) return false;
    PlaybackRequest r{};
    r.kind = REQUEST_SEEK;
    r.frame = frame;
    return request(song, r);
}

bool xmr_song_pause(Song* song, bool paused) {
    PlaybackRequest r{};
    r.kind = paused ? REQUEST_PAUSE : REQUEST_RESUME;
    return request(song, r);
}

bool xmr_song_set_render(Song* song, const XmrRenderSettings* settings) {
    PlaybackRequest r{};
    r.kind = REQUEST_RENDER;
    if (settings) r.render = *settings;
    return request(song, r);
}
