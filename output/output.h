// The PCM ring and block filling, playback start and stop, the refill thread
// and the position queries. song_play fills the whole ring, hands it to the
// audio device as one looping buffer and keeps it refilled behind the device.
#pragma once
#include <atomic>
#include <cstdint>

struct Song;

extern const int32_t mix_rate;  // 44100
extern const int32_t ring_ms;   // 1000

// Where the song stood at the end of one block's audio.
struct BlockInfo {
    uint8_t order;
    uint8_t row;
    int32_t time_ms;
};

// Ring geometry, recomputed at every play start.
extern int32_t block_frames;
extern int32_t ring_frames;
extern float rate_reciprocal;

extern int16_t* ring_pcm;
extern float* mix_buffer;
extern void* mix_buffer_raw;
// Written whole by the filling thread, read whole by the queries, so a query
// never sees half of one block's record and half of another's.
extern std::atomic<BlockInfo>* block_info;
extern int32_t fill_index;
extern std::atomic<int32_t> play_index;
extern Song* current_song;

extern std::atomic<uint8_t> stop_requested;
extern std::atomic<uint8_t> filling;
extern std::atomic<uint8_t> thread_done;

void output_compute_geometry();
void fill_block();
void clip_to_pcm16(int16_t* dest, const float* src, int32_t frames);

extern "C" {
bool song_play(Song* song);
bool song_stop(Song* song);
int32_t song_get_order(Song* song);
int32_t song_get_row(Song* song);
int32_t song_get_time(Song* song);
}  // extern "C"
