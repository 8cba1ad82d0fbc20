#include "file_stream.h"

#include <cstdio>
#include <cstdlib>

namespace {
struct FileStream {
    FILE* file;
    int64_t size;
    int64_t pos;
};
}  // namespace

void* file_stream_open(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    // The stream table counts in 32 bits; larger files are not modules.
    if (size < 0 || size > INT32_MAX) {
        std::fclose(f);
        return nullptr;
    }
    std::fseek(f, 0, SEEK_SET);
    return new FileStream{f, size, 0};
}

void file_stream_close(void* handle) {
    auto* s = static_cast<FileStream*>(handle);
    std::fclose(s->file);
    delete s;
}

int32_t file_stream_read(void* buffer, int32_t count, void* handle) {
    auto* s = static_cast<FileStream*>(handle);
    int64_t n = count < 0 ? 0 : count;
    if (s->pos + n > s->size) n = s->size - s->pos;
    if (n <= 0) return 0;
    std::fseek(s->file, long(s->pos), SEEK_SET);
    size_t got = std::fread(buffer, 1, size_t(n), s->file);
    s->pos += int64_t(got);
    return int32_t(got);
}

void file_stream_seek(void* handle, int32_t offset, uint8_t mode) {
    auto* s = static_cast<FileStream*>(handle);
    int64_t pos = s->pos;
    if (mode == 0) pos = offset;
    else if (mode == 1) pos += offset;
    else if (mode == 2) pos = s->size + offset;
    if (pos > s->size) pos = s->size;
    if (pos < 0) pos = 0;
    s->pos = pos;
}

int32_t file_stream_tell(void* handle) { return int32_t(static_cast<FileStream*>(handle)->pos); }
