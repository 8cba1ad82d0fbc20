// Multi-byte fields of module files, read from bytes in memory or from the
// loader's reader, each byte in a stated order: little-endian for XM, S3M
// (and IT), big-endian for MOD's Amiga words. The format loaders use them.
#pragma once
#include <cstdint>

#include "stream/byte_reader.h"

inline uint32_t le16_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32_at(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t be16_at(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }

// Two bytes from the reader, the low one first (0 past the end).
inline uint32_t reader_le16(ByteReader* r) {
    const uint32_t low = reader_u8(r);
    const uint32_t high = reader_u8(r);
    return low | high << 8;
}
