// The stream table is the song interface's one global: hosts register
// their functions once and song_load reads through them.
#include "stream/stream.h"

#include "base/alloc.h"

namespace {

StreamCallbacks stream_callbacks;

// The reader's adapters: its file is always open, but a host may clear the
// table meanwhile, and then they fail cleanly as the wrappers do.
int32_t file_read(void* user, void* buffer, int32_t count) {
    if (!stream_callbacks.read) return 0;
    return stream_callbacks.read(buffer, count, static_cast<SongFile*>(user)->handle);
}

// The table's positions are 32-bit; the reader never asks beyond the size
// that tell reported, so the offsets always fit.
void file_seek(void* user, int64_t offset, int32_t mode) {
    if (!stream_callbacks.seek) return;
    stream_callbacks.seek(static_cast<SongFile*>(user)->handle, int32_t(offset), uint8_t(mode));
}

int64_t file_tell(void* user) {
    if (!stream_callbacks.tell) return 0;
    return stream_callbacks.tell(static_cast<SongFile*>(user)->handle);
}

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
    return file ? file_read(file, buffer, count) : 0;
}

void stream_seek(SongFile* file, int32_t offset, uint8_t mode) {
    if (file) file_seek(file, offset, mode);
}

int32_t stream_tell(SongFile* file) { return file ? int32_t(file_tell(file)) : 0; }

ByteSource stream_file_source(SongFile* file) { return ByteSource{file_read, file_seek, file_tell, file}; }
