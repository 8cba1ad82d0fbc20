// Ring geometry and filling one block: run the tick clock, mix the voices into
// the block's float slice, record where the song stood, convert to 16-bit PCM.
#include <cmath>
#include <cstring>

#include "frontend/helpers.h"
#include "mixer/voice.h"
#include "output/output.h"
#include "song/song.h"

const int32_t mix_rate = 44100;
const int32_t ring_ms = 1000;

int32_t block_frames;
int32_t ring_frames;
float rate_reciprocal;

int16_t* ring_pcm;
float* mix_buffer;
void* mix_buffer_raw;
std::atomic<BlockInfo>* block_info;
int32_t fill_index;
std::atomic<int32_t> play_index;
Song* current_song;

void output_compute_geometry() {
    // The reciprocal is stored in single precision; every chunk's time is
    // formed from that float, which is where the documented drift comes from.
    rate_reciprocal = float(1.0 / double(mix_rate));
    block_frames = (mix_rate * 20 / 1000 + 3) / 4 * 4;
    ring_frames = (ring_ms / 20) * block_frames * 2;
}

void fill_block() {
    Song* song = current_song;
    const int32_t k = fill_index;
    float* slice = mix_buffer + size_t(k) * size_t(block_frames) * 2;
    std::memset(slice, 0, size_t(block_frames) * 2 * sizeof(float));

    int32_t counter = song->samples_to_tick;
    int32_t done = 0;
    float* write = slice;
    while (done < block_frames) {
        if (counter == 0) {
            song->tick_handler(song);
            // Read after the call: a tempo set on this tick already applies.
            counter = song->samples_per_tick;
        }
        int32_t chunk = counter;
        if (chunk > block_frames - done) chunk = block_frames - done;
        mix_voices(write, chunk);
        done += chunk;
        write += size_t(chunk) * 2;
        counter -= chunk;
        // Each chunk's time is rounded by itself, ties to even.
        song->time_ms += int32_t(round_to_int(double(chunk) * double(rate_reciprocal) * 1000.0));
    }
    BlockInfo info{};
    info.order = uint8_t(song->order);
    info.row = uint8_t(song->row);
    info.time_ms = song->time_ms;
    block_info[k].store(info, std::memory_order_release);
    song->samples_to_tick = counter;
    clip_to_pcm16(ring_pcm + size_t(k) * size_t(block_frames) * 2, slice, block_frames);
    const int32_t next = k + 1;
    fill_index = next >= ring_frames / block_frames ? 0 : next;
}

void clip_to_pcm16(int16_t* dest, const float* src, int32_t frames) {
    if (frames <= 0 || !dest || !src) return;
    const int32_t n = frames * 2;
    for (int32_t i = 0; i < n; ++i) {
        int64_t v = std::llrint(src[i]);
        if (v < -32768) v = -32768;
        if (v > 32767) v = 32767;
        dest[i] = int16_t(v);
    }
}
