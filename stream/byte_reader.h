// The loader's input: a module image read either straight from memory or
// from a host's read/seek/tell functions through a buffer of the reader's
// own, so that each byte is fetched from the host once and small reads cost
// no call. Positions are clamped to the image as a memory stream clamps them.
// Built by the load entry points; read by the XM loader.
#pragma once
#include <cstdint>

// A host's stream. seek modes: 0 from the start, 1 from the current
// position, 2 from the end.
struct ByteSource {
    int32_t (*read)(void* user, void* buffer, int32_t count);
    void (*seek)(void* user, int64_t offset, int32_t mode);
    int64_t (*tell)(void* user);
    void* user;
};

struct ByteReader {
    // The bytes at hand: [window_start, window_start + window_bytes) of the
    // image, never past its end. Over memory the window is the whole image, so
    // one test serves both kinds of reader and memory never needs a refill.
    const uint8_t* window;
    int64_t window_start;
    int64_t window_bytes;
    int64_t size;  // image length in bytes
    int64_t pos;   // where the next read starts, 0 .. size
    ByteSource source;
    uint8_t* buffer;     // the window's storage over a source, null over memory
    int64_t source_pos;  // where the source stands, -1 when not known
};

constexpr int32_t READER_BUFFER_BYTES = 64 * 1024;

void reader_open_memory(ByteReader* r, const uint8_t* image, int64_t size);
// Learns the image size (seek to the end, tell). False when the buffer cannot
// be allocated.
bool reader_open_source(ByteReader* r, const ByteSource& source);
void reader_close(ByteReader* r);

// Copies up to count bytes from the position on and moves past them; returns
// the bytes delivered (fewer at the end of the image, 0 for count <= 0).
int32_t reader_read(ByteReader* r, void* dest, int32_t count);
// Clamped to 0 .. size.
void reader_seek(ByteReader* r, int64_t pos);
inline void reader_skip(ByteReader* r, int64_t bytes) { reader_seek(r, r->pos + bytes); }
inline int64_t reader_tell(const ByteReader* r) { return r->pos; }
inline int64_t reader_left(const ByteReader* r) { return r->size - r->pos; }

// The byte after the window, or 0 past the end: reader_u8's refill, a call
// from each inlined reader_u8, which is only the window test.
uint32_t reader_u8_refill(ByteReader* r);

// One byte, 0 past the end. Inline for the loader's cell decoding.
inline uint32_t reader_u8(ByteReader* r) {
    // One unsigned comparison covers a position before and after the window.
    const uint64_t offset = uint64_t(r->pos - r->window_start);
    if (offset < uint64_t(r->window_bytes)) {
        r->pos += 1;
        return r->window[offset];
    }
    return reader_u8_refill(r);
}
