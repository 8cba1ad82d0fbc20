// Each channel's level for meters (the web page's, a host's): read from the
// player's voices as the last block mixed left them.
#include <initializer_list>

#include "base/rounding.h"
#include "player/player.h"

static_assert(MAX_CHANNELS <= XMR_MAX_CHANNELS, "the levels array holds every channel played");

void xmr_player_channel_levels(const XmrPlayer* player, uint8_t* levels) {
    if (!levels) return;
    for (int c = 0; c < XMR_MAX_CHANNELS; ++c) {
        int64_t level = 0;
        // Channels past those the engine plays have no voices: they read 0.
        if (player && c < MAX_CHANNELS) {
            // A channel sounds on voice c and, while a note rings out beside
            // the next, on its partner c + MAX_CHANNELS.
            // A muted channel's voices play on unheard: its meter reads 0.
            for (const int32_t i : {c, c + MAX_CHANNELS}) {
                const Voice* v = &player->state.voices.voices[i];
                if (!v->sample || (player->state.voices.silent >> i & 1)) continue;
                // In whole loudness units, whatever units the voice counts in.
                const int32_t cur = v->cur_left > v->cur_right ? v->cur_left : v->cur_right;
                const int64_t side = round_to_int(double(cur) * double(v->gain_unit) * (255.0 / 256.0));
                if (side > level) level = side;
            }
        }
        levels[c] = uint8_t(level > 255 ? 255 : level);
    }
}
