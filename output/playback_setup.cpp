/*
 * Resets the state a play starts from: ring geometry and ramp length from mix_rate, every voice,
 * the song's position and tempo from its defaults, and each channel bound to the voice of its own
 * index. The buffers are sized from the geometry, so output_compute_geometry must run first.
 */
#include <new>

#include "frontend/helpers.h"
#include "mixer/voice.h"
#include "output/output.h"
#include "output/playback_setup.h"
#include "sequencer/channel.h"
#include "sequencer/sequencer.h"
#include "song/song.h"

void playback_prepare(Song* song) {
    output_compute_geometry();
    ramp_samples = mix_rate * 128 / 44100;
    ramp_reciprocal = float(1.0 / double(ramp_samples));

    for (int32_t i = 0; i < NUM_VOICES; ++i) {
        voices[i] = Voice{};
        voices[i].index = i;
        voices[i].step_int = 1;
    }

    song->global_volume = song->default_global_volume;
    song->speed = song->default_speed;
    song->row = 0;
    song->order = 0;
    song->tick = 0;
    song->time_ms = 0;
    song->samples_to_tick = 0;
    song->next_row = -1;
    song->next_order = -1;
    seq_set_bpm(song, song->default_bpm);

    // The loader refuses songs with more channels than the table holds; the
    // bound here keeps the table safe whatever a host does to the record.
    int32_t n = song->num_channels;
    if (n > MAX_CHANNELS) n = MAX_CHANNELS;
    for (int32_t c = 0; c < n; ++c) {
        channels[c] = Channel{};
        channels[c].voice = &voices[c];
    }

    current_song = song;
    // At 44100 Hz, block_frames is 884 and ring_frames 88400, so 100 records.
    const int32_t blocks = ring_frames / block_frames;
    void* raw = mem_alloc(uint32_t(blocks) * sizeof(std::atomic<BlockInfo>));
    block_info = static_cast<std::atomic<BlockInfo>*>(raw);
    // mem_alloc returns raw memory, so each atomic is constructed in place.
    for (int32_t b = 0; b < blocks; ++b) new (&block_info[b]) std::atomic<BlockInfo>(BlockInfo{});
}

void playback_alloc_ring() {
    ring_pcm = static_cast<int16_t*>(mem_alloc(uint32_t(ring_frames) * 4));
}

void playback_alloc_mix_buffer() {
    // Eight bytes per stereo float frame; the extra 256 leaves room to round the start up.
    mix_buffer_raw = mem_alloc(uint32_t(ring_frames) * 8 + 256);
    const uintptr_t start = reinterpret_cast<uintptr_t>(mix_buffer_raw);
    // Rounds up to a multiple of 16: 0x1004 becomes 0x1010.
    mix_buffer = reinterpret_cast<float*>((start + 15) & ~uintptr_t(15));
}

void playback_fill_ring() {
    // fill_block wraps fill_index to 0 after the last block, which ends the loop.
    do {
        fill_block();
    } while (fill_index != 0);
}
