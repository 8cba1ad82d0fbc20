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
}  // namespace

void wav_header(uint8_t out[WAV_HEADER_BYTES], uint32_t rate, uint16_t channels, uint32_t frames) {
    const uint32_t block_align = channels * 2u;
    const uint32_t data_bytes = frames * block_align;
    const char* tags[] = {"RIFF", "WAVE", "fmt ", "data"};
    const uint32_t at[] = {0, 8, 12, 36};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) out[at[i] + k] = uint8_t(tags[i][k]);
    put32(out + 4, 36 + data_bytes);
    put32(out + 16, 16);
    put16(out + 20, 1);  // PCM
    put16(out + 22, channels);
    put32(out + 24, rate);
    put32(out + 28, rate * block_align);
    put16(out + 32, block_align);
    put16(out + 34, 16);
    put32(out + 40, data_bytes);
}
