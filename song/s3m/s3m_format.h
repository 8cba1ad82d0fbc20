// What the Scream Tracker 3 loader's files share: limits, and the parts
// s3m_loader.cpp calls (s3m_samples.cpp, s3m_patterns.cpp).
#pragma once
#include <cstdint>

#include "song/song.h"

// Scream Tracker 3 keeps 99 instruments; the engine's cells name at most
// 128, which bounds what other trackers wrote.
constexpr int32_t S3M_MAX_INSTRUMENTS = XM_MAX_INSTRUMENT_NUMBER;
// Order entries are bytes, and 254 and 255 are markers.
constexpr int32_t S3M_MAX_PATTERNS = 254;
constexpr int32_t S3M_ROWS = 64;
constexpr uint32_t S3M_MAX_SAMPLE_FRAMES = uint32_t(1) << 28;
constexpr uint32_t S3M_MIN_C2SPD = 1024;
constexpr uint32_t S3M_MAX_C2SPD = 0xFFFF;

// Reads instrument i's header at the file offset and its sample data into
// song->instruments[i]: one sample (keymap all 0), of C2Spd 0 for an empty
// slot; the header's ffi says whether samples are unsigned. An AdLib
// instrument is counted and keeps no sample at all.
XmrLoadError s3m_read_instrument(Song* song, ByteReader* r, int32_t i, int64_t offset,
                                 bool unsigned_samples);
// Reads the packed pattern at the file offset (0: none, an empty pattern)
// into pattern, whose cells it allocates. channel_used[c] says which of the
// file's 32 channels the song keeps (disabled channels are dropped).
XmrLoadError s3m_read_pattern(const Song* song, ByteReader* r, Pattern* pattern, int64_t offset,
                              const bool channel_used[32]);
