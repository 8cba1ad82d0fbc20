// xmr_song_free where the engine ends at this layer (the web build): with no
// device playback there is nothing to stop, so freeing a song releases it.
// Builds with the output layer define it there instead (output/song_api.cpp),
// where freeing also stops the song interface's playback of the song.
#include "song/song.h"

void xmr_song_free(Song* song) { song_release(song); }
