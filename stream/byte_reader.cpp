#include "stream/byte_reader.h"

#include <cstring>

#include "base/alloc.h"

namespace {

// A host may deliver less than asked before the end; asking again until it
// delivers nothing keeps a short read from looking like a truncated image.
int64_t read_fully(ByteReader* r, int64_t at, uint8_t* dest, int64_t count) {
    if (r->source_pos != at) {
        r->source.seek(r->source.user, at, 0);
        r->source_pos = at;
    }
    int64_t got = 0;
    while (got < count) {
        const int64_t ask = count - got > INT32_MAX ? INT32_MAX : count - got;
        int32_t n = r->source.read(r->source.user, dest + got, int32_t(ask));
        if (n <= 0) break;
        if (n > ask) n = int32_t(ask);
        got += n;
        r->source_pos += n;
    }
    return got;
}

}  // namespace

void reader_open_memory(ByteReader* r, const uint8_t* image, int64_t size) {
    *r = ByteReader{};
    r->image = image;
    r->size = size < 0 || !image ? 0 : size;
}

bool reader_open_source(ByteReader* r, const ByteSource& source) {
    *r = ByteReader{};
    r->source = source;
    source.seek(source.user, 0, 2);
    int64_t size = source.tell(source.user);
    // Positions in a module are 32-bit; a longer stream is read up to there.
    if (size < 0) size = 0;
    if (size > INT32_MAX) size = INT32_MAX;
    r->size = size;
    r->source_pos = -1;
    r->buffer = static_cast<uint8_t*>(mem_try_alloc(READER_BUFFER_BYTES));
    return r->buffer != nullptr;
}

void reader_close(ByteReader* r) {
    mem_free(r->buffer);
    r->buffer = nullptr;
}

int32_t reader_read(ByteReader* r, void* dest, int32_t count) {
    if (count <= 0) return 0;
    int64_t n = count;
    if (n > r->size - r->pos) n = r->size - r->pos;
    if (n <= 0) return 0;
    auto* out = static_cast<uint8_t*>(dest);
    if (r->image) {
        std::memcpy(out, r->image + r->pos, size_t(n));
        r->pos += n;
        return int32_t(n);
    }
    int64_t done = 0;
    while (done < n) {
        const int64_t at = r->pos + done;
        const int64_t in_buffer = r->buffer_start + r->buffer_bytes - at;
        if (at >= r->buffer_start && in_buffer > 0) {
            const int64_t take = in_buffer < n - done ? in_buffer : n - done;
            std::memcpy(out + done, r->buffer + (at - r->buffer_start), size_t(take));
            done += take;
            continue;
        }
        if (n - done >= READER_BUFFER_BYTES) {
            // Sample data: straight into the destination.
            done += read_fully(r, at, out + done, n - done);
            break;
        }
        r->buffer_start = at;
        r->buffer_bytes = int32_t(read_fully(r, at, r->buffer, READER_BUFFER_BYTES));
        if (r->buffer_bytes == 0) break;
    }
    r->pos += done;
    return int32_t(done);
}

void reader_seek(ByteReader* r, int64_t pos) {
    if (pos < 0) pos = 0;
    if (pos > r->size) pos = r->size;
    r->pos = pos;
}
