// Players of either effect set: the start with options and the complete
// set's block routine. Kept apart from block_fill.cpp so that a program of
// the reduced set alone (the small Windows player) links no complete set.
#include "player/player.h"
#include "song/song.h"

namespace {

// At MIX_RATE the time is the song interface's: the sum of each chunk's time,
// rounded by itself. At other rates that sum drifts further (at 192000 Hz a
// block's 4.6 ms count as 5), so there the time is the frames played so far,
// in whole ms.
BlockInfo timed_by_frames(Player* player, BlockInfo info) {
    const int64_t frames = player->blocks_filled * BLOCK_FRAMES;
    info.time_ms = int32_t(frames * 1000 / player->voices.rate);
    player->time_ms = info.time_ms;
    return info;
}
BlockInfo fill_reduced_at_rate(Player* player, int16_t* pcm) {
    return timed_by_frames(player, player_fill_block(player, pcm));
}
BlockInfo fill_complete_at_rate(Player* player, int16_t* pcm) {
    return timed_by_frames(player, player_fill_block_complete(player, pcm));
}

}  // namespace

void player_start_with(Player* player, const Song* song, const XmrPlayerOptions* options) {
    player_start(player, song);
    const int32_t rate = options_rate(options);
    const bool reduced = options && options->effects == XMR_EFFECTS_REDUCED;
    player->options = XmrPlayerOptions{reduced ? XMR_EFFECTS_REDUCED : XMR_EFFECTS_COMPLETE, rate};
    if (rate != MIX_RATE) {
        voice_table_set_rate(&player->voices, rate);
        // The reduced set's first tick, timed at MIX_RATE by the start.
        seq_set_bpm(&player->seq, song->default_bpm);
        player->fill = fill_reduced_at_rate;
    }
    if (reduced) return;
    complete_start(&player->complete, song, &player->voices);
    player->fill = rate != MIX_RATE ? fill_complete_at_rate : player_fill_block_complete;
}
