// Offline rendering: the song is prepared exactly as song_play prepares it,
// then blocks are filled on the caller's thread with the same fill_block, so
// the PCM handed out is byte for byte what playback writes into the ring.
#include "output/output.h"
#include "output/playback_setup.h"
#include "output/render.h"
#include "song/song.h"
#include "stream/stream.h"

bool song_render_start(Song* song) {
    if (!song) return false;
    song_stop(song);
    if (!stream_callbacks_complete()) return false;
    playback_prepare(song);
    playback_alloc_ring();
    playback_alloc_mix_buffer();
    return true;
}

const int16_t* song_render_block(Song* song, BlockInfo* info) {
    if (!song || song != current_song || !ring_pcm) return nullptr;
    const int32_t k = fill_index;
    fill_block();
    if (info) *info = block_info[k].load(std::memory_order_relaxed);
    return ring_pcm + size_t(k) * size_t(block_frames) * 2;
}

int32_t song_render_block_frames() { return block_frames; }

bool song_render_stop(Song* song) { return song_stop(song); }
