// The song interface's playback: one song at a time through the audio
// device from a looping ring of RING_BLOCKS blocks, kept full by a refill
// thread, with the position queries; and the offline render entry over the
// same player. This is the one place with global playing state.
#pragma once
#include <atomic>
#include <cstdint>

#include "player/player.h"
#include "xmring.h"

struct AudioBackend;
struct PlatThread;
struct Playback;

// The refill thread's own record of the device: its byte counter extended
// to 64 bits, and where in the front block of the ring a device that starts
// again begins (the frame last heard, or the frame a seek went to).
struct DevicePosition {
    uint64_t bytes;
    uint32_t last_raw;
    bool started;
};
struct RefillState {
    DevicePosition position;
    uint32_t resume_from;
    // The player's seek keys were made in this play (those of an earlier
    // play may be of a song freed since, at the same address).
    bool seek_keys_fresh;
};

// What the control thread asks of the refill thread, which alone touches the
// player, the ring and the device while a song plays (song_control.cpp).
enum PlaybackRequestKind : uint8_t { REQUEST_SEEK, REQUEST_PAUSE, REQUEST_RESUME, REQUEST_RENDER };
struct PlaybackRequest {
    PlaybackRequestKind kind;
    int64_t frame;               // REQUEST_SEEK
    XmrRenderSettings render;    // REQUEST_RENDER
    bool ok;                     // the answer
};
using PlaybackServeFn = void (*)(Playback& p, RefillState& state);

struct Playback {
    Player* player;         // the player the one song plays on
    // The song that plays or renders. Written by the control thread; read
    // also by xmr_song_free on any thread, to stop only its own song.
    std::atomic<const Song*> current_song;
    int16_t* ring_pcm;      // RING_FRAMES stereo frames
    BlockInfo* block_info;  // per block of the ring: where the song stood at its end
    // The next block to fill. Written by the filling thread after the block
    // before it is in the ring, so whoever sees it may read that block.
    std::atomic<int32_t> fill_index;
    std::atomic<int32_t> play_index;  // block being heard
    int64_t blocks_heard;   // block number of play_index since play start
    PositionCell heard;     // block_info[play_index] as the queries read it
    std::atomic<uint8_t> stop_requested;
    void* wave_out;
    const AudioBackend* backend;
    PlatThread* refill_thread;
    std::atomic<bool> active;  // prepared and not yet stopped: the queries answer
    // The device was lost (or would not start) and is being tried again.
    std::atomic<bool> device_lost;
    int64_t end_frame;      // frames played before silence, or -1: the song loops
    // The control thread writes `request` only while none is pending, then
    // counts it in requests_made and waits until the refill thread has
    // served it between blocks and counted it in requests_served. The first
    // request installs serve_requests, so that a program that makes none
    // links none of the code that serves them.
    PlaybackRequest request;
    std::atomic<uint32_t> requests_made;
    std::atomic<uint32_t> requests_served;
    std::atomic<PlaybackServeFn> serve_requests;
    bool paused;            // the refill thread's: the device stays closed
};

// The one playback of the song interface.
Playback& playback();

// Prepares the one player for the song as every play starts (no device),
// once playback_stop has run.
void playback_prepare(const Song* song);
// What playing and rendering both start with: stops whatever plays, prepares
// the player and the ring.
bool playback_begin(Song* song);
// song_play in its two steps: everything up to a full ring (no device yet),
// then the device and the refill thread. False from the first when the song
// cannot play (a null song, or no complete stream table: song_play's rule),
// from the second when there is no device (the song is then
// half-started, as song_play leaves it). A program may show itself between
// the two: the slow part of starting is opening the device. A device that
// opens but will not start, or is lost later, is tried again by the refill
// thread about once a second until it plays or playback stops.
// With end_frame >= 0 everything after that many frames is silence: a song
// played once ends there instead of going round again.
bool playback_fill_ahead(Song* song, int64_t end_frame = -1);
bool playback_start_device();
// Stops whatever plays or renders and releases the buffers.
void playback_stop(Playback& p);
// Fills the block at fill_index of the ring and moves fill_index on.
void playback_fill_block(Playback& p);
// The block being heard becomes `index`, published for the queries.
void playback_publish_heard(Playback& p, int32_t index);
// Silences what follows end_frame in the block last filled into pcm.
void playback_silence_after_end(Playback& p, int16_t* pcm);

// The refill thread's steps, for the requests it serves.
// Reads the device's position, names the block being heard and refills the
// blocks it has left behind; *into_block is the frame heard within it, and
// state.resume_from the same in bytes, where the device would start again.
// True when the device is lost (its position then names the frame last
// heard).
bool playback_follow_device(Playback& p, RefillState& state, uint64_t* into_block);
// Puts the block being heard at the front of the ring, the blocks after it
// in order, while no device reads it: a device started again starts there.
void playback_hold_ring(Playback& p);
// Stops the device and closes it; the ring is then no one's but the thread's.
void playback_close_device(Playback& p);
// The same for a device that failed or went away: it is lost, and the ring
// is held for when it is back.
void playback_lose_device(Playback& p);
// Opens the device and starts it state.resume_from bytes into the held ring;
// false (and no device) when it will not play.
bool playback_reopen_device(Playback& p, RefillState& state);
