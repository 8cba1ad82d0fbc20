// Players of either effect set at any rate. Kept apart from block_fill.cpp
// so that a program of the reduced set alone (the small Windows player)
// links no complete set.
#include "player/player.h"

void player_start_with(Player* player, const Song* song, const XmrPlayerOptions* options) {
    const int32_t rate = options_rate(options);
    const EffectSet* set = options_effect_set(song, options);
    XmrPlayerOptions kept{};
    kept.effects = set == &REDUCED_EFFECT_SET ? XMR_EFFECTS_REDUCED : XMR_EFFECTS_COMPLETE;
    kept.sample_rate = rate;
    if (options) kept.render = options->render;
    player->options = kept;
    player->render = render_plan(player->options.render);
    player_start_at(player, song, set, rate);
}
