// What the fuzz harnesses do with an input, shared with the regression replay
// in the tests so a finding replays down the same path. Nothing is checked
// beyond surviving and one agreement: an image loads the same from memory as
// through a stream. The sanitizers, the fuzzer's timeout and its memory limit
// report the rest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xmring.h"

namespace fuzz {

// The input as a host stream that delivers at most 7 bytes per read, so the
// loader's reader meets short reads everywhere.
struct ByteStream {
    const uint8_t* data;
    int64_t size;
    int64_t pos;
};

inline int32_t stream_read(void* user, void* buffer, int32_t count) {
    auto* s = static_cast<ByteStream*>(user);
    int64_t n = count < 7 ? count : 7;
    if (n > s->size - s->pos) n = s->size - s->pos;
    if (n <= 0) return 0;
    std::memcpy(buffer, s->data + s->pos, size_t(n));
    s->pos += n;
    return int32_t(n);
}
inline void stream_seek(void* user, int64_t offset, int32_t mode) {
    auto* s = static_cast<ByteStream*>(user);
    int64_t pos = mode == 0 ? offset : mode == 1 ? s->pos + offset : s->size + offset;
    s->pos = pos < 0 ? 0 : pos > s->size ? s->size : pos;
}
inline int64_t stream_tell(void* user) { return static_cast<ByteStream*>(user)->pos; }

// Loads the image both ways; the two must agree.
inline Song* load_both_ways(const uint8_t* data, size_t size) {
    XmrLoadError from_memory = XMR_LOAD_OK, from_stream = XMR_LOAD_OK;
    Song* song = xmr_load_memory(data, size, &from_memory);
    ByteStream bytes{data, int64_t(size), 0};
    const XmrStream stream{stream_read, stream_seek, stream_tell, &bytes};
    Song* again = xmr_load_stream(&stream, &from_stream);
    if (from_memory != from_stream || (song == nullptr) != (again == nullptr)) std::abort();
    xmr_song_free(again);
    return song;
}

// The song_* interface's path, with a host sample loader, so the path that
// takes samples from the host (no delta decoding, stream skipped) is covered.
inline const uint8_t* table_data = nullptr;
inline int32_t table_size = 0;
inline void* table_open(const char*) { return memstream_open_image(table_data, table_size); }
inline void pattern_loader(void* dest, int32_t byte_count, int32_t, int32_t instrument, int32_t sample) {
    auto* bytes = static_cast<uint8_t*>(dest);
    for (int32_t k = 0; k < byte_count; ++k) bytes[k] = uint8_t(k * 7 + instrument * 13 + sample);
}

constexpr int RENDER_BLOCKS = 300;
constexpr int32_t BLOCK = 884;

// Loads, and when render is set, renders 300 blocks: odd-sized inputs
// through the song_* interface (the reduced effect set), the others
// through a player pulled in request sizes taken from the input itself, as
// 16-bit or float frames, which plays the complete set unless the size's
// bit 1 asks for the reduced, at the rate its bits 2 and 3 choose.
inline void drive(const uint8_t* data, size_t size, bool render) {
    if (size > 0x7fffffff) return;
    if (size & 1) {
        table_data = data;
        table_size = int32_t(size);
        stream_set_callbacks(table_open, memstream_close, memstream_read, memstream_seek,
                             memstream_tell);
        Song* song = song_load("fuzz", pattern_loader);
        if (song && render && song_render_start(song)) {
            for (int b = 0; b < RENDER_BLOCKS; ++b)
                if (!song_render_block(song, nullptr)) std::abort();
            song_render_stop(song);
        }
        song_free(song);
        return;
    }
    Song* song = load_both_ways(data, size);
    if (!song) return;
    static const int32_t rates[] = {0, 8000, 192000, 48000};
    const XmrPlayerOptions options{(size & 2) ? XMR_EFFECTS_REDUCED : XMR_EFFECTS_COMPLETE, rates[(size >> 2) & 3], {}};
    XmrSongInfo info;
    xmr_song_info_with(song, &options, &info);
    if (xmr_song_pass_frames_with(song, &options) < 0 || xmr_song_loop_frames_with(song, &options) < 0)
        std::abort();
    if (render) {
        XmrPlayer* player = xmr_player_create_with(song, &options);
        static int16_t pcm[4 * BLOCK * 2];
        static float floats[4 * BLOCK * 2];
        int64_t left = int64_t(RENDER_BLOCKS) * BLOCK;
        for (size_t k = 0; left > 0; ++k) {
            int32_t ask = 1 + int32_t(data[k % size]) * 13 % (4 * BLOCK);
            if (ask > left) ask = int32_t(left);
            if (data[(k + 1) % size] & 1) xmr_player_render_float(player, floats, ask);
            else xmr_player_render(player, pcm, ask);
            left -= ask;
        }
        XmrPosition position;
        xmr_player_position(player, &position);
        xmr_player_free(player);
    }
    xmr_song_free(song);
}

}  // namespace fuzz
