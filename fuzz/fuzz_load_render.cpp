// libFuzzer entry: arbitrary bytes go to the loader through the public stream
// table, and whatever loads is rendered for a few seconds of audio and freed.
// Nothing is checked beyond surviving: the sanitizers, the fuzzer's timeout
// and its memory limit report the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xmring.h"

namespace {

// The fuzzer's input as an image. Seeks are clamped to the image as the
// engine's own memory stream clamps them, so the harness never hides a loader
// fault behind an out-of-range read of its own.
struct InputStream {
    const uint8_t* data;
    int64_t size;
    int64_t pos;
};

const uint8_t* input_data = nullptr;
int64_t input_size = 0;
InputStream stream;

void* input_open(const char*) {
    stream = InputStream{input_data, input_size, 0};
    return &stream;
}
void input_close(void*) {}
int32_t input_read(void* buffer, int32_t count, void* handle) {
    auto* s = static_cast<InputStream*>(handle);
    int64_t n = count < 0 ? 0 : count;
    if (s->pos + n > s->size) n = s->size - s->pos;
    if (n <= 0) return 0;
    std::memcpy(buffer, s->data + s->pos, size_t(n));
    s->pos += n;
    return int32_t(n);
}
void input_seek(void* handle, int32_t offset, uint8_t mode) {
    auto* s = static_cast<InputStream*>(handle);
    int64_t p = s->pos;
    if (mode == 0) p = offset;
    else if (mode == 1) p += offset;
    else if (mode == 2) p = s->size + offset;
    if (p > s->size) p = s->size;
    if (p < 0) p = 0;
    s->pos = p;
}
int32_t input_tell(void* handle) { return int32_t(static_cast<InputStream*>(handle)->pos); }

// Odd-sized inputs take their sample data from this loader instead of the
// stream, so the host-supplied path (no delta decoding, stream skipped) is
// exercised too. The parity rule is shared with the regression replay.
void pattern_loader(void* dest, int32_t byte_count, int32_t, int32_t instrument, int32_t sample) {
    auto* bytes = static_cast<uint8_t*>(dest);
    for (int32_t k = 0; k < byte_count; ++k) bytes[k] = uint8_t(k * 7 + instrument * 13 + sample);
}

constexpr int RENDER_BLOCKS = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Images beyond what a 32-bit stream position can address are not inputs
    // the stream contract allows.
    if (size > 0x7fffffff) return 0;
    input_data = data;
    input_size = int64_t(size);
    stream_set_callbacks(input_open, input_close, input_read, input_seek, input_tell);
    Song* song = song_load("fuzz", (size & 1) ? pattern_loader : nullptr);
    if (!song) return 0;
    if (song_render_start(song)) {
        BlockInfo info;
        for (int b = 0; b < RENDER_BLOCKS; ++b)
            if (!song_render_block(song, &info)) break;
        song_render_stop(song);
    }
    song_free(song);
    return 0;
}
