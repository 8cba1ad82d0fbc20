// A canonical 44-byte WAV header for 16-bit PCM.
#pragma once
#include <cstdint>

constexpr uint32_t WAV_HEADER_BYTES = 44;
void wav_header(uint8_t out[WAV_HEADER_BYTES], uint32_t rate, uint16_t channels, uint32_t frames);
