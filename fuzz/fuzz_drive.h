// What the fuzz harnesses do with an input, shared with the regression replay
// in the tests so a finding replays down the same path. Checked beyond
// surviving: an image loads the same from memory as through a stream, and a
// player that seeks plays what continuous play does there. The sanitizers, the fuzzer's timeout and its memory limit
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
constexpr int64_t RENDER_FRAMES = int64_t(RENDER_BLOCKS) * BLOCK;

// The input's bytes, from the start again when they run out.
struct InputBytes {
    const uint8_t* data;
    size_t size;
    size_t k;
    uint32_t next() { return data[k++ % size]; }
    uint32_t next32() { return next() | next() << 8 | next() << 16 | next() << 24; }
};

// The next `frames` frames of player (16-bit or float, as the input says)
// against the continuous render's floats from frame `from`; a difference is
// a finding.
inline void hold_against(XmrPlayer* player, const float* whole, int64_t from, int32_t frames, bool sixteen) {
    static int16_t pcm[4 * BLOCK * 2];
    static float floats[4 * BLOCK * 2];
    if (sixteen) {
        xmr_player_render(player, pcm, frames);
        for (int32_t i = 0; i < frames * 2; ++i) {
            float v = whole[from * 2 + i] * 32768.0f;
            v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
            const float want = __builtin_nearbyintf(v);
            if (float(pcm[i]) != want && !(want != want && pcm[i] == -32768)) std::abort();
        }
        return;
    }
    xmr_player_render_float(player, floats, frames);
    if (std::memcmp(floats, whole + from * 2, size_t(frames) * 8) != 0) std::abort();
}

// Renders 300 blocks of continuous play in float, pulled in request sizes
// taken from the input; then a second player seeks back and forth and
// changes its render settings as the input says. Every frame after a seek,
// and every block mixed after the settings are back at their defaults, must
// be the continuous render's.
inline void play_and_hold_seeks(Song* song, const XmrPlayerOptions& options, const uint8_t* data, size_t size) {
    static float whole[RENDER_FRAMES * 2];
    XmrPlayer* player = xmr_player_create_with(song, &options);
    InputBytes in{data, size, 0};
    for (int64_t done = 0; done < RENDER_FRAMES;) {
        int32_t ask = 1 + int32_t(in.next()) * 13 % (4 * BLOCK);
        if (ask > RENDER_FRAMES - done) ask = int32_t(RENDER_FRAMES - done);
        xmr_player_render_float(player, whole + done * 2, ask);
        done += ask;
    }
    XmrPosition position;
    xmr_player_position(player, &position);
    xmr_player_free(player);

    XmrPlayer* seeker = xmr_player_create_with(song, &options);
    for (int op = 0; op < 6; ++op) {
        const uint32_t kind = in.next();
        if (kind & 1) {
            // Other settings mix the next blocks otherwise; the voices and
            // the song must go on exactly, so once they are back at the
            // defaults, blocks are the continuous render's again.
            XmrRenderSettings settings{};
            settings.muted = in.next32();
            settings.solo = (kind & 2) ? in.next32() : 0;
            settings.gain_db = float(int32_t(in.next()) - 128) * 0.25f;
            settings.stereo_separation = int32_t(in.next()) - 20;
            settings.interpolation = XmrInterpolation(in.next() % 5);
            xmr_player_set_render(seeker, &settings);
            const int64_t at = xmr_player_frame(seeker);
            int32_t frames = 1 + int32_t(in.next()) * 7;
            if (frames > RENDER_FRAMES - at) frames = int32_t(RENDER_FRAMES - at);
            static float scratch[4 * BLOCK * 2];
            if (frames > 0) xmr_player_render_float(seeker, scratch, frames);
            xmr_player_set_render(seeker, nullptr);
            const int64_t boundary = (xmr_player_frame(seeker) + BLOCK - 1) / BLOCK * BLOCK;
            if (boundary + BLOCK > RENDER_FRAMES) continue;
            const int32_t rest = int32_t(boundary - xmr_player_frame(seeker));
            if (rest > 0) xmr_player_render_float(seeker, scratch, rest);
            hold_against(seeker, whole, boundary, BLOCK, kind & 4);
            continue;
        }
        const int64_t target = int64_t(in.next32() % uint64_t(RENDER_FRAMES - 1));
        if (!xmr_player_seek(seeker, target)) std::abort();
        int32_t frames = 1 + int32_t(in.next()) * 13 % (4 * BLOCK);
        if (frames > RENDER_FRAMES - target) frames = int32_t(RENDER_FRAMES - target);
        hold_against(seeker, whole, target, frames, kind & 2);
    }
    xmr_player_free(seeker);
}

// Loads, and when render is set, renders 300 blocks: odd-sized inputs
// through the song_* interface (the reduced effect set), the others
// through a player, which plays the complete set unless the size's bit 1
// asks for the reduced, at the rate its bits 2 and 3 choose, and then
// seeks and changes render settings against that render
// (play_and_hold_seeks).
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
    const XmrPlayerOptions options{(size & 2) ? XMR_EFFECTS_REDUCED : XMR_EFFECTS_COMPLETE, rates[(size >> 2) & 3], {}, {}};
    XmrSongInfo info;
    xmr_song_info_with(song, &options, &info);
    if (xmr_song_pass_frames_with(song, &options) < 0 || xmr_song_loop_frames_with(song, &options) < 0)
        std::abort();
    if (render) {
        play_and_hold_seeks(song, options, data, size);
    }
    xmr_song_free(song);
}

}  // namespace fuzz
