// Device playback with a chosen effect set: song_play's steps with the one
// player restarted for the set. Apart from playback.cpp so that a program of
// the reduced set alone links nothing of the complete set.
#include "output/output.h"

bool xmr_song_play_with(Song* song, const XmrPlayerOptions* options, int64_t end_frame) {
    if (!playback_begin(song)) return false;
    player_start_with(playback().player, song, options);
    playback_fill_ring(end_frame < 0 ? -1 : end_frame);
    return playback_start_device();
}
