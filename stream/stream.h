// The table of five host-registered stream functions and the thin wrappers
// through which song_load reads (the song interface's one global table),
// and the memory stream's record. xmring.h declares the public routines.
#pragma once
#include <cstdint>

#include "stream/byte_reader.h"
#include "xmring.h"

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

struct SongFile {
    void* handle;
};

bool stream_callbacks_complete();

// With no callbacks registered these fail cleanly: null, 0 or nothing.
SongFile* stream_open(const char* name);
void stream_close(SongFile* file);
int32_t stream_read(void* buffer, int32_t count, SongFile* file);
void stream_seek(SongFile* file, int32_t offset, uint8_t mode);
int32_t stream_tell(SongFile* file);

// An open SongFile as the loader's byte source.
ByteSource stream_file_source(SongFile* file);

// The read-only stream over an image in memory.
struct MemoryStream {
    int32_t size;
    int32_t pos;  // 0 .. size
    const uint8_t* data;
};

// The song built into the player, from the xmring_embedded_song library.
extern const uint8_t embedded_song[];
extern int32_t embedded_song_size;
