// The rest of the song interface: loading through the global stream
// table, releasing, and offline rendering over the one playback's player.
#include "base/alloc.h"
#include "output/output.h"
#include "song/song.h"
#include "stream/stream.h"

Song* song_load(const char* name, SampleLoader sample_loader) {
    SongFile* file = stream_open(name);
    if (!file) return nullptr;
    ByteReader reader;
    Song* song = nullptr;
    XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
    if (reader_open_source(&reader, stream_file_source(file)))
        song = song_load_reader(&reader, xm_parse, sample_loader, &error);
    reader_close(&reader);
    stream_close(file);
    // A refused load stops playback, as releasing a song does.
    if (!song) playback_stop(playback());
    return song;
}

bool song_free(Song* song) {
    if (!song) return false;
    // Stopping joins the refill thread, which may be inside a block that
    // reads this song, before the song goes.
    song_stop(song);
    song_release(song);
    return true;
}

// The public release: the song interface's playback is this layer's, so it
// is here, not in song/, that freeing a song first stops any playback of it.
// Playback of another song is left alone: a host may free a song its own
// players are done with while the song interface plays a different one.
void xmr_song_free(Song* song) {
    if (!song) return;
    Playback& p = playback();
    if (p.current_song.load(std::memory_order_acquire) == song) playback_stop(p);
    song_release(song);
}

bool song_render_start(Song* song) { return playback_begin(song); }

// Blocks go through the ring exactly as playback fills it; the queries then
// report the block just rendered.
const int16_t* song_render_block(Song* song, BlockInfo* info) {
    Playback& p = playback();
    // Not while the song plays, even on a device that is away for now.
    if (!song || song != p.current_song.load(std::memory_order_relaxed) || !p.ring_pcm || p.refill_thread)
        return nullptr;
    const int32_t k = p.fill_index.load(std::memory_order_relaxed);
    playback_fill_block(p);
    playback_publish_heard(p, k);
    if (info) *info = p.block_info[k];
    return p.ring_pcm + size_t(k) * BLOCK_FRAMES * 2;
}

int32_t song_render_block_frames() { return BLOCK_FRAMES; }

bool song_render_stop(Song* song) { return song_stop(song); }
