// Player contexts for hosts: create, free, restart, pull any number of frames,
// and the position snapshot.
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "player/player.h"

XmrPlayer* xmr_player_create(const Song* song) { return xmr_player_create_with(song, nullptr); }

XmrPlayer* xmr_player_create_with(const Song* song, const XmrPlayerOptions* options) {
    if (!song) return nullptr;
    void* block = mem_try_alloc(sizeof(Player));
    if (!block) return nullptr;
    auto* player = new (block) Player{};
    player_start_with(player, song, options);
    return player;
}

void xmr_player_free(XmrPlayer* player) {
    if (!player) return;
    player_drop_seek_keys(player);
    player->~Player();
    mem_free(player);
}

void xmr_player_restart(XmrPlayer* player) {
    if (!player) return;
    const XmrPlayerOptions options = player->options;
    player_start_with(player, player->song, &options);
}

namespace {

// The next block into dest, and its position published.
void fill_next_block(XmrPlayer* player, int16_t* dest) {
    const BlockInfo info = player_fill_block(player, dest);
    position_publish(&player->position, info, player->state.blocks_filled - 1);
}

// Frames of the current block still to hand out, at most `frames`, after
// filling the next block when the current one is used up.
int32_t frames_at_hand(XmrPlayer* player, int32_t frames) {
    if (player->pcm_used == BLOCK_FRAMES) {
        fill_next_block(player, player->pcm);
        player->pcm_used = 0;
    }
    const int32_t left = BLOCK_FRAMES - player->pcm_used;
    return left < frames ? left : frames;
}

}  // namespace

// Hands out the rest of the current block, then fills the next ones in the
// player's own block buffer: a request of any size sees the same stream of
// blocks, so the bytes cannot depend on how requests are split.
void xmr_player_render(XmrPlayer* player, int16_t* out, int32_t frames) {
    if (!player || !out) return;
    while (frames > 0) {
        // A whole block asked for with none pending goes straight to the
        // caller, without the copy.
        if (player->pcm_used == BLOCK_FRAMES && frames >= BLOCK_FRAMES) {
            fill_next_block(player, out);
            out += size_t(BLOCK_FRAMES) * 2;
            frames -= BLOCK_FRAMES;
            continue;
        }
        const int32_t take = frames_at_hand(player, frames);
        std::memcpy(out, player->pcm + size_t(player->pcm_used) * 2, size_t(take) * 4);
        player->pcm_used += take;
        out += size_t(take) * 2;
        frames -= take;
    }
}

// The floats of the block that the 16-bit values were rounded from; the
// blocks are handed out as by xmr_player_render, so the two kinds of call
// share one stream.
void xmr_player_render_float(XmrPlayer* player, float* out, int32_t frames) {
    if (!player || !out) return;
    while (frames > 0) {
        const int32_t take = frames_at_hand(player, frames);
        const float* mix = player->mix + size_t(player->pcm_used) * 2;
        // A power of two: exact, so the 16-bit values follow back.
        for (int32_t i = 0; i < take * 2; ++i) out[i] = mix[i] * (1.0f / 32768.0f);
        player->pcm_used += take;
        out += size_t(take) * 2;
        frames -= take;
    }
}

void xmr_player_position(const XmrPlayer* player, XmrPosition* position) {
    if (!position) return;
    *position = XmrPosition{};
    if (player) position_read(&player->position, position);
}
