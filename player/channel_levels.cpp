// Each channel's level for meters (the web page's, a host's): read from the
// player's voices as the last block mixed left them.
#include "base/rounding.h"
#include "player/player.h"

static_assert(MAX_CHANNELS <= XMR_MAX_CHANNELS, "the levels array holds every channel played");

void xmr_player_channel_levels(const XmrPlayer* player, uint8_t* levels) {
    if (!levels) return;
    int64_t level[XMR_MAX_CHANNELS] = {};
    // A channel sounds on every voice that plays for it: a note, and notes
    // that ring out beside it. A muted channel's voices play on unheard: its
    // meter reads 0. Channels without voices read 0.
    for (int32_t i = 0; player && i < NUM_VOICES; ++i) {
        const Voice* v = &player->state.voices.voices[i];
        const int32_t c = v->channel;
        if (c == VOICE_NO_CHANNEL || c >= XMR_MAX_CHANNELS) continue;
        if (!v->sample || (player->state.voices.silent >> i & 1)) continue;
        // In whole loudness units, whatever units the voice counts in.
        const int32_t cur = v->cur_left > v->cur_right ? v->cur_left : v->cur_right;
        const int64_t side = round_to_int(double(cur) * double(v->gain_unit) * (255.0 / 256.0));
        if (side > level[c]) level[c] = side;
    }
    for (int c = 0; c < XMR_MAX_CHANNELS; ++c) levels[c] = uint8_t(level[c] > 255 ? 255 : level[c]);
}
