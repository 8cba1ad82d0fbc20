/* xmring: an exact, light player for Extended Module (XM) music.
 *
 * The engine for programs that embed it, in plain C. A host registers five
 * stream functions, loads a song through them, and either plays it through
 * the audio device (song_play, then the three position queries) or renders
 * it block by block on its own thread (song_render_*). One song plays or
 * renders at a time. Every routine is called from one control thread. */
#ifndef XMRING_H
#define XMRING_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Song Song;

/* Stream functions: read takes the handle last, seek and tell take it first.
 * Seek modes: 0 from the start, 1 from the current position, 2 from the end.
 * Reading past the end delivers fewer bytes and is not an error. */
typedef void* (*StreamOpenFn)(const char* name);
typedef void (*StreamCloseFn)(void* handle);
typedef int32_t (*StreamReadFn)(void* buffer, int32_t count, void* handle);
typedef void (*StreamSeekFn)(void* handle, int32_t offset, uint8_t mode);
typedef int32_t (*StreamTellFn)(void* handle);

/* All five or none: a set with a null member leaves no functions registered. */
void stream_set_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                          StreamSeekFn seek, StreamTellFn tell);

/* The stream over the song built into the engine; any name opens it. */
void* memstream_open(const char* name);
void memstream_close(void* handle);
int32_t memstream_read(void* buffer, int32_t count, void* handle);
void memstream_seek(void* handle, int32_t offset, uint8_t mode);
int32_t memstream_tell(void* handle);
/* The same stream over a module held in memory (it must outlive the stream):
 * return this from your open function and register memstream_close, _read,
 * _seek and _tell beside it. */
void* memstream_open_image(const uint8_t* data, int32_t size);

/* Optional: supplies a sample's plain (not delta-coded) PCM instead of the
 * stream. dest is zero-filled; fill byte_count bytes of bits-wide values. */
typedef void (*SampleLoader)(void* dest, int32_t byte_count, int32_t bits,
                             int32_t instrument_index, int32_t sample_index);

/* Null when the stream cannot be opened or the image is not a playable XM
 * module (see README, "Input limits"). A failed load stops any playback. */
Song* song_load(const char* name, SampleLoader sample_loader);
/* Stops playback and releases the song. False for null. */
bool song_free(Song* song);

/* Plays from the start through the audio device, about two seconds ahead.
 * False when no device could be opened (the queries then return 0). */
bool song_play(Song* song);
/* Stops whatever plays. False only for null. */
bool song_stop(Song* song);
/* Order, row and milliseconds of the sound being heard (0 when stopped). */
int32_t song_get_order(Song* song);
int32_t song_get_row(Song* song);
int32_t song_get_time(Song* song);

/* Where the song stood at the end of a block of audio. */
typedef struct BlockInfo {
    uint8_t order;
    uint8_t row;
    int32_t time_ms;
} BlockInfo;

/* Offline rendering: the same start and the same blocks as song_play, with
 * no device and no waiting. Start (stops any playback), take blocks, stop. */
bool song_render_start(Song* song);
/* The next block: song_render_block_frames() stereo frames of 16-bit PCM at
 * 44100 Hz, left first, valid until the next call; info may be null. */
const int16_t* song_render_block(Song* song, BlockInfo* info);
int32_t song_render_block_frames(void);
bool song_render_stop(Song* song);

#ifdef __cplusplus
}
#endif

#endif /* XMRING_H */
