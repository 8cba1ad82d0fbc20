// Players of either effect set: the start with options and the complete
// set's block routine. Kept apart from block_fill.cpp so that a program of
// the reduced set alone (the small Windows player) links no complete set.
#include "player/player.h"

void player_start_with(Player* player, const Song* song, const XmrPlayerOptions* options) {
    player_start(player, song);
    if (options && options->effects == XMR_EFFECTS_REDUCED) return;
    complete_start(&player->complete, song, &player->voices);
    player->fill = player_fill_block_complete;
}
