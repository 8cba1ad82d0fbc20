#include "file_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The loader reads a module in many small pieces (a 2.5 MB file is a quarter
// of a million reads), so the stream keeps its own window of the file and
// touches the system only to refill it; seeks merely move the position.
constexpr int64_t WINDOW = 64 * 1024;

struct FileStream {
    FILE* file;
    int64_t size;
    int64_t pos;
    int64_t file_pos;      // where the FILE is, or -1 when unknown
    int64_t window_start;  // file offset of window[0]
    int64_t window_length;
    unsigned char window[WINDOW];
};

// Reads from the file at the stream's position into dest, seeking only when
// the FILE is elsewhere. Returns the bytes read.
int64_t read_at(FileStream* s, void* dest, int64_t count) {
    if (s->file_pos != s->pos) {
        if (std::fseek(s->file, long(s->pos), SEEK_SET) != 0) {
            s->file_pos = -1;
            return 0;
        }
        s->file_pos = s->pos;
    }
    int64_t got = int64_t(std::fread(dest, 1, size_t(count), s->file));
    s->file_pos = got == count ? s->file_pos + got : -1;
    return got;
}
}  // namespace

void* file_stream_open(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    // The window does the buffering; a second one inside stdio only copies.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    // The stream table counts in 32 bits; larger files are not modules.
    if (size < 0 || size > INT32_MAX) {
        std::fclose(f);
        return nullptr;
    }
    std::fseek(f, 0, SEEK_SET);
    auto* s = new FileStream;
    s->file = f;
    s->size = size;
    s->pos = 0;
    s->file_pos = 0;
    s->window_start = 0;
    s->window_length = 0;
    return s;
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
    auto* dest = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < n) {
        int64_t window_end = s->window_start + s->window_length;
        if (s->pos >= s->window_start && s->pos < window_end) {
            int64_t take = window_end - s->pos;
            if (take > n - done) take = n - done;
            std::memcpy(dest + done, s->window + (s->pos - s->window_start), size_t(take));
            s->pos += take;
            done += take;
            continue;
        }
        if (n - done >= WINDOW) {
            // A large piece (sample data) goes straight to its destination.
            int64_t got = read_at(s, dest + done, n - done);
            s->pos += got;
            done += got;
            break;
        }
        int64_t want = s->size - s->pos < WINDOW ? s->size - s->pos : WINDOW;
        s->window_start = s->pos;
        s->window_length = read_at(s, s->window, want);
        if (s->window_length == 0) break;
    }
    return int32_t(done);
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
