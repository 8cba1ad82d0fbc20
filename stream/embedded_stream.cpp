// The memory stream over the song built into the player. Apart from the other
// memory stream routines: it is built into each embedded-song library, so
// only programs that carry a song have it.
#include "stream/embedded/xmring_embedded_song.h"
#include "stream/stream.h"

void* memstream_open(const char*) { return memstream_open_image(embedded_song, embedded_song_size); }
