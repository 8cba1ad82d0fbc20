// The padded storage of sample frames.
#include "base/alloc.h"
#include "song/song.h"

int16_t* song_sample_storage_alloc(uint32_t length) {
    // length + 8 frames of data, zeroed storage on both sides (see song.h).
    // The loader has already bounded length by the bytes of the image.
    const uint64_t frames = uint64_t(SAMPLE_PAD_FRONT) + length + 8 + SAMPLE_PAD_BACK;
    auto* storage = static_cast<int16_t*>(mem_try_alloc(frames * 2));
    return storage ? storage + SAMPLE_PAD_FRONT : nullptr;
}

void song_sample_storage_free(int16_t* data) {
    if (data) mem_free(data - SAMPLE_PAD_FRONT);
}
