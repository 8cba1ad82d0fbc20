// The embedded song: the initialised data must be exactly the module built in
// (the committed one unless the build names another),
// and that module must stay inside what the loader trusts without checking.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "stream/stream.h"

namespace {

// Reads the whole file named by XMRING_EMBEDDED_SONG_FILE; a missing file gives an empty vector,
// which the first test reports by name.
std::vector<uint8_t> committed_song() {
    std::ifstream in(XMRING_EMBEDDED_SONG_FILE, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian 32-bit read. The top byte is widened to uint32_t before the shift by 24 so it
// cannot land in int's sign bit.
uint32_t u32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}
// Little-endian 16-bit read.
uint16_t u16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }

}  // namespace

// The embedded array must have the file's size and the same bytes.
TEST(EmbeddedSong, IsTheCommittedModuleByteForByte) {
    const std::vector<uint8_t> file = committed_song();
    ASSERT_FALSE(file.empty()) << XMRING_EMBEDDED_SONG_FILE << " is missing";
    ASSERT_EQ(embedded_song_size, int32_t(file.size()));
    EXPECT_EQ(0, std::memcmp(embedded_song, file.data(), file.size()));
}

// Walks the image the way the loader lays it out and checks every limit that
// the loader relies on but does not enforce; the last instrument must end
// exactly at the end of the image, so the size is made of real content.
TEST(EmbeddedSong, StaysWithinTheLoaderLimits) {
    // The copy lets the walk below use .at(), so a malformed layout throws instead of reading past
    // the image.
    const std::vector<uint8_t> d(embedded_song, embedded_song + embedded_song_size);
    // XM header: signature at 0, 0x1A at 37, version 0x0104 at 58, and the header size at 60,
    // counted from offset 60.
    ASSERT_EQ(0, std::memcmp(d.data(), "Extended Module: ", 17));
    EXPECT_EQ(d[37], 0x1A);
    EXPECT_EQ(u16(d, 58), 0x0104);
    const uint32_t header_size = u32(d, 60);
    EXPECT_EQ(header_size, 276u);
    // Counts are read as signed 16-bit, so a value with the high bit set turns negative and fails
    // its range check; the pattern count stays unsigned. The default BPM at 78 must be at least 1.
    const int song_length = int16_t(u16(d, 64));
    const int restart = int16_t(u16(d, 66));
    const int channels = int16_t(u16(d, 68));
    const int patterns = u16(d, 70);
    const int instruments = int16_t(u16(d, 72));
    EXPECT_TRUE(u16(d, 74) & 1) << "linear frequency table";
    EXPECT_GE(int16_t(u16(d, 78)), 1);
    ASSERT_GE(song_length, 1);
    ASSERT_LE(song_length, 256);
    EXPECT_GE(restart, 0);
    EXPECT_LT(restart, song_length);
    ASSERT_GE(channels, 1);
    ASSERT_LE(channels, 32);
    // Every order-table entry, starting at 80, must name an existing pattern.
    for (int i = 0; i < song_length; ++i) EXPECT_LT(d[80 + i], patterns);

    // Patterns begin where the header ends: offset 60 plus its size, here 336.
    size_t pos = 60 + header_size;
    for (int p = 0; p < patterns; ++p) {
        // Each pattern has a 9-byte header holding the row count at +5 and the packed data size at
        // +7.
        ASSERT_LE(pos + 9, d.size());
        const int rows = u16(d, pos + 5);
        const size_t packed = u16(d, pos + 7);
        ASSERT_GE(rows, 1);
        pos += 9;
        const size_t start = pos;
        // Packed cells: a byte with bit 7 set is a mask whose low five bits choose which of note,
        // instrument, volume, effect and parameter follow (0x83 brings only note and instrument).
        // Any other byte is the note itself, followed by four more bytes.
        for (int c = 0; c < rows * channels; ++c) {
            uint8_t cell[5] = {};
            const uint8_t b = d.at(pos++);
            if (b & 0x80) {
                for (int bit = 0; bit < 5; ++bit)
                    if (b & (1 << bit)) cell[bit] = d.at(pos++);
            } else {
                cell[0] = b;
                for (int k = 1; k < 5; ++k) cell[k] = d.at(pos++);
            }
            // Notes may go up to 97, and instrument numbers up to the instrument count.
            EXPECT_LE(cell[0], 97) << "pattern " << p << " cell " << c;
            EXPECT_LE(cell[1], instruments) << "pattern " << p << " cell " << c;
        }
        // The bytes decoded for all rows × channels cells must equal the packed size in the
        // header.
        EXPECT_EQ(pos - start, packed) << "pattern " << p;
    }

    for (int i = 0; i < instruments; ++i) {
        const size_t start = pos;
        // All instrument fields read below lie within the first 263 bytes from start.
        ASSERT_LE(start + 263, d.size());
        const uint32_t size = u32(d, start);
        const int samples = u16(d, start + 27);
        ASSERT_GE(samples, 1) << "instrument " << i;
        ASSERT_LE(samples, 16);
        EXPECT_GE(size, 241u);
        EXPECT_EQ(u32(d, start + 29), 40u);
        // The point count at 225 is at most 12; when bit 2 of the type byte at 233 is set, the
        // point index at 228 must be below that count.
        const int points = d[start + 225];
        const uint8_t type = d[start + 233];
        EXPECT_LE(points, 12);
        if (type & 4) {
            EXPECT_LT(d[start + 228], points);
        }
        // Point positions, 4 bytes apart from 129, must not decrease.
        for (int k = 1; k < points; ++k)
            EXPECT_LE(u16(d, start + 129 + 4 * (k - 1)), u16(d, start + 129 + 4 * k));
        EXPECT_LE(d[start + 235], 3) << "auto-vibrato type";
        // Sample headers start at the instrument's own size from its start, not after the 263
        // bytes checked above.
        pos = start + size;
        size_t data_bytes = 0;
        for (int s = 0; s < samples; ++s) {
            ASSERT_LE(pos + 40, d.size());
            const uint32_t length = u32(d, pos), loop_start = u32(d, pos + 4),
                           loop_length = u32(d, pos + 8);
            const uint8_t kind = d[pos + 14];
            EXPECT_LE(d[pos + 12], 64);
            // With either low bit of the type set, loop start plus loop length must fit in the
            // length; the sum is taken in 64 bits so it cannot wrap.
            if (kind & 3) {
                EXPECT_LE(uint64_t(loop_start) + loop_length, length);
            }
            // With XM's 16-bit flag set, length, loop start and loop length are byte counts and
            // must be even.
            if (kind & 0x10) {
                EXPECT_EQ(length % 2, 0u);
                EXPECT_EQ(loop_start % 2, 0u);
                EXPECT_EQ(loop_length % 2, 0u);
            }
            data_bytes += length;
            pos += 40;
        }
        // All of an instrument's sample data follows its sample headers, so the walk skips the sum
        // of their lengths.
        pos += data_bytes;
    }
    // Ending exactly at d.size() means no trailing bytes and no data missing.
    EXPECT_EQ(pos, d.size()) << "the image must end with the last sample's data";
}
