// The stream table, its wrappers, the memory stream over the embedded song,
// and the loader's byte reader over memory and over a host's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "stream/byte_reader.h"
#include "support/host_stream.h"
#include "stream/stream.h"
#include "xmring_embedded_song.h"

namespace {

// Fixture that opens a fresh memory stream over the embedded song before each test and closes it
// afterwards, so position changes in one test never reach another.
struct MemoryStreamTest : ::testing::Test {
    void* h = nullptr;
    void SetUp() override { h = memstream_open("any"); }
    void TearDown() override { memstream_close(h); }
};

// A read near the end returns only the bytes left. From size - 2, a request for 10 returns 2 and
// leaves the position at size, where the next read returns 0. A read that ends exactly at the end
// returns its full count.
TEST_F(MemoryStreamTest, ReadsStopAtTheEndOfTheImage) {
    const int32_t size = embedded_song_size;
    uint8_t buffer[16] = {};
    memstream_seek(h, size - 2, STREAM_SEEK_SET);
    EXPECT_EQ(memstream_read(buffer, 10, h), 2);
    EXPECT_EQ(buffer[0], embedded_song[size - 2]);
    EXPECT_EQ(buffer[1], embedded_song[size - 1]);
    EXPECT_EQ(memstream_tell(h), size);
    EXPECT_EQ(memstream_read(buffer, 10, h), 0);

    memstream_seek(h, size - 10, STREAM_SEEK_SET);
    EXPECT_EQ(memstream_read(buffer, 10, h), 10);
    EXPECT_EQ(memstream_tell(h), size);
}

// Each case applies its offset in its mode and expects the position clamped to [0, size]. For
// example, start 50 with CUR -80 gives 0 rather than -30, END +100 gives size, and the unknown
// mode 3 leaves 50 untouched.
TEST_F(MemoryStreamTest, SeekModesAndClamps) {
    const int32_t size = embedded_song_size;
    struct Case {
        int32_t start;
        int32_t offset;
        uint8_t mode;
        int32_t expected;
    } cases[] = {
        {0, 100, STREAM_SEEK_END, size},
        {0, -10, STREAM_SEEK_END, size - 10},
        {size - 2, 5, STREAM_SEEK_CUR, size},
        {50, 7, 3, 50},            // unknown mode: unchanged
        {50, -80, STREAM_SEEK_CUR, 0},  // never before the image
        {50, -1, STREAM_SEEK_SET, 0},
        {50, -size - 5, STREAM_SEEK_END, 0},
        {0, 17, STREAM_SEEK_SET, 17},
    };
    for (const Case& c : cases) {
        // The absolute seek to start first makes each case independent of where the previous case
        // left the position.
        memstream_seek(h, c.start, STREAM_SEEK_SET);
        memstream_seek(h, c.offset, c.mode);
        EXPECT_EQ(memstream_tell(h), c.expected)
            << "start " << c.start << " offset " << c.offset << " mode " << int(c.mode);
    }
}

// A negative count returns 0, keeps the position at 10 and leaves the buffer's first byte as it
// was.
TEST_F(MemoryStreamTest, NegativeCountReadsNothing) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    memstream_seek(h, 10, STREAM_SEEK_SET);
    EXPECT_EQ(memstream_read(buffer, -5, h), 0);
    EXPECT_EQ(memstream_tell(h), 10);
    EXPECT_EQ(buffer[0], 1);
}

// Each handle keeps its own position: after 8 bytes are read from a, b still reads from offset 0,
// i.e. the first byte of the song. The empty name opens as well.
TEST(MemoryStream, StreamsAreIndependentAndAnyNameOpens) {
    void* a = memstream_open("");
    void* b = memstream_open("some other name");
    uint8_t buffer[8];
    memstream_read(buffer, 8, a);
    EXPECT_EQ(memstream_tell(a), 8);
    EXPECT_EQ(memstream_tell(b), 0);
    EXPECT_EQ(memstream_read(buffer, 3, b), 3);
    EXPECT_EQ(buffer[0], embedded_song[0]);
    memstream_close(a);
    memstream_close(b);
}

// memstream_open_image serves any caller-supplied bytes with the same clamping. Seeking -2 from
// the end of a 5-byte image and asking for 8 returns just 4 and 5.
TEST(MemoryStream, ServesAnyImageInMemory) {
    const uint8_t image[5] = {1, 2, 3, 4, 5};
    void* h = memstream_open_image(image, 5);
    uint8_t buffer[8] = {};
    memstream_seek(h, -2, STREAM_SEEK_END);
    EXPECT_EQ(memstream_read(buffer, 8, h), 2);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 5);
    EXPECT_EQ(memstream_tell(h), 5);
    memstream_close(h);
    // A negative size is an empty image.
    h = memstream_open_image(image, -3);
    // With the negative size taken as 0 bytes, reads return 0 and a seek to 4 clamps to 0.
    EXPECT_EQ(memstream_read(buffer, 1, h), 0);
    memstream_seek(h, 4, STREAM_SEEK_SET);
    EXPECT_EQ(memstream_tell(h), 0);
    memstream_close(h);
}

// With tell left null, the table counts as incomplete, and every wrapper returns null or 0 or does
// nothing, even for null handles.
TEST(StreamTable, AllOrNothing) {
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek, nullptr);
    EXPECT_FALSE(stream_callbacks_complete());
    // Wrappers over an empty table fail cleanly.
    EXPECT_EQ(stream_open("x"), nullptr);
    EXPECT_EQ(stream_read(nullptr, 4, nullptr), 0);
    EXPECT_EQ(stream_tell(nullptr), 0);
    stream_seek(nullptr, 0, 0);
    stream_close(nullptr);

    // Once all five callbacks are set, stream_open wraps the handle in a SongFile whose read, tell
    // and seek reach the memstream functions.
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    ASSERT_TRUE(stream_callbacks_complete());
    SongFile* f = stream_open("x");
    ASSERT_NE(f, nullptr);
    uint8_t sig[17];
    EXPECT_EQ(stream_read(sig, 17, f), 17);
    EXPECT_EQ(stream_tell(f), 17);
    stream_seek(f, 3, STREAM_SEEK_SET);
    EXPECT_EQ(stream_tell(f), 3);
    stream_close(f);
}

// An open callback that returns null shows that stream_open hands the failure back as null instead
// of wrapping it.
void* failing_open(const char*) { return nullptr; }

TEST(StreamTable, FailedOpenGivesNull) {
    stream_set_callbacks(failing_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    EXPECT_EQ(stream_open("x"), nullptr);
}

// Routes the reader's read, seek and tell to the xmtest host functions, with the host stream as
// their context.
ByteSource source_of(xmtest::HostStream* host) {
    return ByteSource{xmtest::host_read, xmtest::host_seek, xmtest::host_tell, host};
}

// The buffered reader over a host source delivers exactly what the reader
// over memory delivers, for any mix of seeks and reads of any size, however
// few bytes the host hands over per call.
TEST(ByteReader, SourceEqualsMemory) {
    // The fixed seed 7 fixes both the image contents and the operation sequence, so any failure
    // repeats exactly.
    std::mt19937 rng(7);
    std::vector<uint8_t> image(300000);
    for (uint8_t& b : image) b = uint8_t(rng());
    // Chunk sizes from 1 byte per host call up to 1 << 20, larger than the whole image, force both
    // many short refills and single full ones.
    for (int32_t chunk : {1, 5, 4096, 1 << 20}) {
        xmtest::HostStream host{&image};
        host.chunk = chunk;
        ByteReader from_source, from_memory;
        ASSERT_TRUE(reader_open_source(&from_source, source_of(&host)));
        reader_open_memory(&from_memory, image.data(), int64_t(image.size()));
        EXPECT_EQ(from_source.size, int64_t(image.size()));
        std::vector<uint8_t> a(200000), b(200000);
        for (int op = 0; op < 300; ++op) {
            const uint32_t kind = rng() % 8;
            if (kind == 0) {
                // Targets run from -50 to size + 49, so seeks before the start and past the end
                // are compared as well.
                const int64_t to = int64_t(rng() % (image.size() + 100)) - 50;
                reader_seek(&from_source, to);
                reader_seek(&from_memory, to);
            } else if (kind == 1) {
                const int64_t by = int64_t(rng() % 2000) - 1000;
                reader_skip(&from_source, by);
                reader_skip(&from_memory, by);
            } else if (kind == 2) {
                ASSERT_EQ(reader_u8(&from_source), reader_u8(&from_memory));
            } else {
                // Kind 7 asks for up to 199999 bytes at once; the other kinds ask for -5 to 294,
                // so zero and negative counts are covered too.
                const int32_t n = kind == 7 ? int32_t(rng() % 200000) : int32_t(rng() % 300) - 5;
                const int32_t got = reader_read(&from_source, a.data(), n);
                ASSERT_EQ(got, reader_read(&from_memory, b.data(), n)) << "chunk " << chunk;
                // Only the bytes reported as read are compared; the max with 0 keeps a negative
                // count from turning into a huge size_t.
                ASSERT_EQ(std::memcmp(a.data(), b.data(), size_t(std::max(got, 0))), 0);
            }
            // Positions must agree after every operation, including clamped seeks and skips.
            ASSERT_EQ(reader_tell(&from_source), reader_tell(&from_memory));
        }
        reader_close(&from_source);
    }
}

// Reading ten buffers' worth one byte at a time must go to the host at most 22 times, i.e. about
// one read and one seek per buffer plus two.
TEST(ByteReader, SmallSequentialReadsCostOneCallPerBuffer) {
    std::vector<uint8_t> image(10 * READER_BUFFER_BYTES, 9);
    xmtest::HostStream host{&image};
    ByteReader r;
    ASSERT_TRUE(reader_open_source(&r, source_of(&host)));
    // The counters are zeroed after opening, so any calls made while opening do not count toward
    // the limit.
    host.reads = host.seeks = 0;
    uint32_t sum = 0;
    for (size_t k = 0; k < image.size(); ++k) sum += reader_u8(&r);
    EXPECT_EQ(sum, 9u * image.size());
    EXPECT_LE(host.reads + host.seeks, 2 * 10 + 2);
    reader_close(&r);
}

}  // namespace
