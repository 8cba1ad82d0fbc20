// Device playback with a chosen effect set: song_play's steps with the one
// player restarted for the set before the ring is filled. Apart from
// playback.cpp so that a program of the reduced set alone links nothing of
// the complete set.
#include "output/output.h"

bool xmr_song_play_with(Song* song, const XmrPlayerOptions* options, int64_t end_frame) {
    if (!playback_begin(song)) return false;
    Playback& p = playback();
    player_start_with(p.player, song, options);
    p.end_frame = end_frame < 0 ? -1 : end_frame;
    do {
        playback_fill_block(p);
    } while (p.fill_index.load(std::memory_order_relaxed) != 0);
    position_publish(&p.heard, p.block_info[0], 0);
    return playback_start_device();
}
