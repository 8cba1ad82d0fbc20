#include "stream/byte_reader.h"

#include <cstring>

#include "base/alloc.h"

void reader_open_memory(ByteReader* r, const uint8_t* image, int64_t size) {
    *r = ByteReader{};
    r->window = image;
    r->size = size < 0 || !image ? 0 : size;
    r->window_bytes = r->size;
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
    r->window = r->buffer;
    return r->buffer != nullptr;
}

void reader_close(ByteReader* r) {
    mem_free(r->buffer);
    r->buffer = nullptr;
}

// Over memory the window holds every byte up to the size, so only a reader
// over a source ever gets past the copy from the window.
int32_t reader_read(ByteReader* r, void* dest, int32_t count) {
    int64_t left = r->size - r->pos;
    if (left > count) left = count;
    auto* out = static_cast<uint8_t*>(dest);
    while (left > 0) {
        const uint64_t offset = uint64_t(r->pos - r->window_start);
        if (offset < uint64_t(r->window_bytes)) {
            int64_t take = r->window_bytes - int64_t(offset);
            if (take > left) take = left;
            std::memcpy(out, r->window + offset, size_t(take));
            out += take;
            left -= take;
            r->pos += take;
            continue;
        }
        // Sample data goes straight into the destination; anything shorter
        // refills the window, which stops at the end of the image so that
        // reader_u8 need not test the size. Neither asks for more than the
        // image size, which fits in 32 bits.
        const bool direct = left >= READER_BUFFER_BYTES;
        uint8_t* to = direct ? out : r->buffer;
        int64_t want = r->size - r->pos;
        if (want > READER_BUFFER_BYTES) want = READER_BUFFER_BYTES;
        if (direct) want = left;
        if (r->source_pos != r->pos) {
            r->source.seek(r->source.user, r->pos, 0);
            r->source_pos = r->pos;
        }
        // A host may deliver less than asked before the end; asking again
        // until it delivers nothing keeps a short read from looking like a
        // truncated image.
        int64_t got = 0;
        while (got < want) {
            const int32_t ask = int32_t(want - got);
            int32_t n = r->source.read(r->source.user, to + got, ask);
            if (n <= 0) break;
            if (n > ask) n = ask;
            got += n;
            r->source_pos += n;
        }
        if (direct) {
            out += got;
            r->pos += got;
            break;
        }
        r->window_start = r->pos;
        r->window_bytes = got;
        if (got == 0) break;
    }
    return int32_t(out - static_cast<uint8_t*>(dest));
}

uint32_t reader_u8_refill(ByteReader* r) {
    uint8_t b = 0;
    reader_read(r, &b, 1);
    return b;
}

void reader_seek(ByteReader* r, int64_t pos) {
    if (pos < 0) pos = 0;
    if (pos > r->size) pos = r->size;
    r->pos = pos;
}
