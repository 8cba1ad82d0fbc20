/*
 * Builds a WAV header in the caller's buffer, using little-endian put16 and put32 and 4-byte tags.
 * The header holds RIFF, fmt and data chunks, with a fact chunk before data for float samples, and
 * the function returns the header's length.
 */
#include "wav_writer.h"

namespace {
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
void tag(uint8_t* p, const char* name) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(name[k]);
}
}  // namespace

uint32_t wav_header(uint8_t out[WAV_MAX_HEADER_BYTES], uint32_t rate, uint16_t channels, uint32_t frames,
                    bool float_samples) {
    const uint32_t sample_bytes = float_samples ? 4 : 2;
    const uint32_t block_align = channels * sample_bytes;
    const uint32_t data_bytes = frames * block_align;
    const uint32_t header = float_samples ? WAV_FLOAT_HEADER_BYTES : WAV_HEADER_BYTES;
    tag(out, "RIFF");
    // The RIFF size counts every byte after its first 8. For 16-bit stereo, 1000 frames make 4000
    // data bytes, so the size is 44 - 8 + 4000 = 4036.
    put32(out + 4, header - 8 + data_bytes);
    tag(out + 8, "WAVE");
    tag(out + 12, "fmt ");
    put32(out + 16, float_samples ? 18 : 16);
    put16(out + 20, float_samples ? 3 : 1);  // IEEE float or PCM
    put16(out + 22, channels);
    put32(out + 24, rate);
    put32(out + 28, rate * block_align);
    put16(out + 32, block_align);
    put16(out + 34, sample_bytes * 8);
    uint8_t* p = out + 36;
    if (float_samples) {
        put16(p, 0);  // no extension
        tag(p + 2, "fact");
        put32(p + 6, 4);
        put32(p + 10, frames);
        p += 14;
    }
    tag(p, "data");
    put32(p + 4, data_bytes);
    return header;
}
