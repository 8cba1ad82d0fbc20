// The stream table is the original interface's one global: hosts register
// their functions once and song_load reads through them.
#include "stream/stream.h"

#include "base/alloc.h"

namespace {

StreamCallbacks stream_callbacks;

int32_t file_read(void* user, void* buffer, int32_t count) {
    return stream_read(buffer, count, static_cast<SongFile*>(user));
}

// The table's positions are 32-bit; the reader never asks beyond the size
// that tell reported, so the offsets always fit.
void file_seek(void* user, int64_t offset, int32_t mode) {
    stream_seek(static_cast<SongFile*>(user), int32_t(offset), uint8_t(mode));
}

int64_t file_tell(void* user) { return stream_tell(static_cast<SongFile*>(user)); }

}  // namespace

void stream_set_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                          StreamSeekFn seek, StreamTellFn tell) {
    if (open && close && read && seek && tell) {
        stream_callbacks = StreamCallbacks{open, close, read, seek, tell};
    } else {
        stream_callbacks = StreamCallbacks{};
    }
}

// stream_set_callbacks, the only writer of the table, fills all of it or
// none of it, so one entry tells.
bool stream_callbacks_complete() { return stream_callbacks.open != nullptr; }

SongFile* stream_open(const char* name) {
    if (!stream_callbacks_complete()) return nullptr;
    auto* file = static_cast<SongFile*>(mem_alloc(sizeof(SongFile)));
    file->handle = stream_callbacks.open(name);
    if (!file->handle) {
        mem_free(file);
        return nullptr;
    }
    return file;
}

void stream_close(SongFile* file) {
    if (!file) return;
    if (stream_callbacks.close) stream_callbacks.close(file->handle);
    mem_free(file);
}

int32_t stream_read(void* buffer, int32_t count, SongFile* file) {
    if (!file || !stream_callbacks.read) return 0;
    return stream_callbacks.read(buffer, count, file->handle);
}

void stream_seek(SongFile* file, int32_t offset, uint8_t mode) {
    if (!file || !stream_callbacks.seek) return;
    stream_callbacks.seek(file->handle, offset, mode);
}

int32_t stream_tell(SongFile* file) {
    if (!file || !stream_callbacks.tell) return 0;
    return stream_callbacks.tell(file->handle);
}

ByteSource stream_file_source(SongFile* file) { return ByteSource{file_read, file_seek, file_tell, file}; }
