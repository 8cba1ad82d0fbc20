// Mute, solo, gain, stereo width and interpolation of a player, changed
// while it plays. Called by hosts through xmr_player_set_render.
#include "player/player.h"

void xmr_player_set_render(XmrPlayer* player, const XmrRenderSettings* settings) {
    if (!player) return;
    player->options.render = settings ? *settings : XmrRenderSettings{};
}
