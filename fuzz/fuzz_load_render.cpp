// libFuzzer entry: arbitrary bytes go to the loader through the public stream
// table, and whatever loads is rendered for a few seconds of audio and freed.
// Nothing is checked beyond surviving: the sanitizers, the fuzzer's timeout
// and its memory limit report the rest.
#include <cstddef>
#include <cstdint>

#include "xmring.h"

namespace {

// The fuzzer's input as an image, served by the engine's own memory stream.
const uint8_t* input_data = nullptr;
int32_t input_size = 0;

void* input_open(const char*) { return memstream_open_image(input_data, input_size); }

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
    input_size = int32_t(size);
    stream_set_callbacks(input_open, memstream_close, memstream_read, memstream_seek, memstream_tell);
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
