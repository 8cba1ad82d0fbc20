// WAV headers: the canonical 44 bytes for 16-bit PCM, and the 58 of 32-bit
// float samples (a format other than PCM carries a fact chunk).
#pragma once
#include <cstdint>

constexpr uint32_t WAV_HEADER_BYTES = 44;
constexpr uint32_t WAV_FLOAT_HEADER_BYTES = 58;
constexpr uint32_t WAV_MAX_HEADER_BYTES = 58;
// Writes the header into out and returns its length.
uint32_t wav_header(uint8_t out[WAV_MAX_HEADER_BYTES], uint32_t rate, uint16_t channels, uint32_t frames,
                    bool float_samples);
