// The read-only memory stream: over the built-in song or any image a host
// holds in memory.
#include <cstring>

#include "base/alloc.h"
#include "stream/stream.h"

void* memstream_open_image(const uint8_t* data, int32_t size) {
    auto* s = static_cast<MemoryStream*>(mem_alloc(sizeof(MemoryStream)));
    s->size = size < 0 ? 0 : size;
    s->pos = 0;
    s->data = data;
    return s;
}

void memstream_close(void* handle) { mem_free(handle); }

int32_t memstream_read(void* buffer, int32_t count, void* handle) {
    auto* s = static_cast<MemoryStream*>(handle);
    // What is left, never negative as pos <= size; a count beyond it cannot
    // wrap, and a negative count reads nothing.
    int32_t n = s->size - s->pos;
    if (n > count) n = count;
    if (n <= 0) return 0;
    std::memcpy(buffer, s->data + s->pos, size_t(n));
    s->pos += n;
    return n;
}

void memstream_seek(void* handle, int32_t offset, uint8_t mode) {
    auto* s = static_cast<MemoryStream*>(handle);
    int64_t pos = offset;
    if (mode == STREAM_SEEK_CUR) pos += s->pos;
    else if (mode == STREAM_SEEK_END) pos += s->size;
    else if (mode != STREAM_SEEK_SET) return;  // an unknown mode stays put
    if (pos > s->size) pos = s->size;
    // Never before the image: a read from a negative position would copy
    // bytes that do not belong to it.
    if (pos < 0) pos = 0;
    s->pos = int32_t(pos);
}

int32_t memstream_tell(void* handle) { return static_cast<MemoryStream*>(handle)->pos; }
