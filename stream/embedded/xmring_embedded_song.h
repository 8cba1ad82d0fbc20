/* The stream over the song built into a program: the library that
 * xmring_embed_song makes beside the module's bytes (xmring_embedded_song in
 * this project's build) defines it, and the programs that carry a song call
 * it. The installed library carries no song, so it is not in xmring.h. */
#ifndef XMRING_EMBEDDED_SONG_H
#define XMRING_EMBEDDED_SONG_H

#include "xmring.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The memory stream over the built-in song; any name opens it. Register it
 * with xmring.h's memstream_close, _read, _seek and _tell:
 *   stream_set_callbacks(memstream_open, memstream_close, memstream_read,
 *                        memstream_seek, memstream_tell); */
void* memstream_open(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* XMRING_EMBEDDED_SONG_H */
