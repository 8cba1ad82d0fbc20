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

struct Playback {
    Player* player;         // the player the one song plays on
    const Song* current_song;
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
