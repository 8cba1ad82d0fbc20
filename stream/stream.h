// The loader reads its input only through a table of five host-registered
// stream callbacks. This header holds that table, the thin wrappers the loader
// calls, and the read-only memory stream over the embedded song.
#pragma once
#include <cstdint>

using StreamOpenFn = void* (*)(const char* name);
using StreamCloseFn = void (*)(void* handle);
using StreamReadFn = int32_t (*)(void* buffer, int32_t count, void* handle);
using StreamSeekFn = void (*)(void* handle, int32_t offset, uint8_t mode);
using StreamTellFn = int32_t (*)(void* handle);

// Seek modes.
constexpr uint8_t STREAM_SEEK_SET = 0;
constexpr uint8_t STREAM_SEEK_CUR = 1;
constexpr uint8_t STREAM_SEEK_END = 2;

struct StreamCallbacks {
    StreamOpenFn open;
    StreamCloseFn close;
    StreamReadFn read;
    StreamSeekFn seek;
    StreamTellFn tell;
};

extern StreamCallbacks stream_callbacks;

struct SongFile {
    void* handle;
};

extern "C" {
// All five or none: a set with a null member clears the table.
void stream_set_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                          StreamSeekFn seek, StreamTellFn tell);
bool stream_callbacks_complete();

// With no callbacks registered these fail cleanly: null, 0 or nothing.
SongFile* stream_open(const char* name);
void stream_close(SongFile* file);
int32_t stream_read(void* buffer, int32_t count, SongFile* file);
void stream_seek(SongFile* file, int32_t offset, uint8_t mode);
int32_t stream_tell(SongFile* file);
}  // extern "C"

// The read-only stream over the embedded song image.
struct MemoryStream {
    int32_t size;
    int32_t pos;  // 0 .. size
    const uint8_t* data;
};

extern const uint8_t embedded_song[];
extern int32_t embedded_song_size;

extern "C" {
void* memstream_open(const char* name);
// The same stream over any image in memory (which must outlive it), for hosts
// that hold a module in memory rather than in a file: their open callback
// returns this, and memstream_close/read/seek/tell serve it.
void* memstream_open_image(const uint8_t* data, int32_t size);
void memstream_close(void* handle);
int32_t memstream_read(void* buffer, int32_t count, void* handle);
void memstream_seek(void* handle, int32_t offset, uint8_t mode);
int32_t memstream_tell(void* handle);
}  // extern "C"
