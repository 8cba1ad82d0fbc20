// Seeking: going to any frame of the song with the playing state exactly as
// playing from the start leaves it there. Called by the xmr_ seek calls and
// by device playback's seek.
//
// The state after a whole number of blocks is all there is to a frame: the
// sequencer, the voices, the tick countdown, the time. Going ahead without
// mixing (player_run_block with no buffer) moves each voice through the very
// chunks mixing would, so ramps and loop turns round as they would; the
// block holding the target is then mixed as usual. Walking from the start
// each time would cost a run of the whole song up to the target, so a walk
// leaves a copy of the state every few seconds, and later seeks
// start from the nearest copy at or before the target (or from where the
// player stands, when that is nearer).
#include <cstring>
#include <new>
#include <type_traits>

#include "base/alloc.h"
#include "player/player.h"

namespace {

// A key about every 2.6 s of song at any rate, and keys for about 22
// minutes: memory at most SEEK_KEYS times a key (sizeof(PlayingState),
// about 14 KB, more as the playing state grows), and a seek
// after the first walks at most that far.
constexpr int64_t SEEK_KEY_BLOCKS_AT_MIX_RATE = 128;
constexpr int32_t SEEK_KEYS = 512;

// A key is the player's PlayingState after `state.blocks_filled` blocks,
// copied whole: nothing of the playing state can be left out of it.
using SeekKey = PlayingState;
static_assert(std::is_trivially_copyable_v<SeekKey>, "a key is the state's bytes, copied whole");

}  // namespace

// Key k holds the state after k * key_blocks blocks; keys are made in
// order, so those present are 0..count-1.
struct SeekKeys {
    // What the keys were made playing: a player that now plays another
    // song (device playback reuses its player) makes new ones.
    const Song* song;
    const EffectSet* set;
    int32_t rate;
    int64_t key_blocks;  // blocks from one key to the next
    int32_t count;
    SeekKey* keys[SEEK_KEYS];
};

namespace {

// Keeps the player's state as the next key when it stands where that key
// belongs. Out of memory only means no key: the seek goes on.
void keep_key_here(Player* player) {
    SeekKeys* keys = player->seek_keys;
    if (!keys || keys->count >= SEEK_KEYS) return;
    if (player->state.blocks_filled != int64_t(keys->count) * keys->key_blocks) return;
    void* block = mem_try_alloc(sizeof(SeekKey));
    if (!block) return;
    auto* key = new (block) SeekKey(player->state);
    keys->keys[keys->count++] = key;
}

// Back to the start of the song with the set and rate the player plays.
void start_over(Player* player) {
    const XmrPlayerOptions options = player->options;
    SeekKeys* keys = player->seek_keys;
    player_start_with(player, player->song, &options);
    player->seek_keys = keys;
}

// Puts the player after `block` blocks, from the nearest state at or before
// it: the player's own, a key, or the start.
void walk_to_block(Player* player, int64_t block) {
    SeekKeys* keys = player->seek_keys;
    int64_t key_index = block / keys->key_blocks;
    if (key_index >= keys->count) key_index = keys->count - 1;
    const int64_t key_block = key_index >= 0 ? key_index * keys->key_blocks : 0;
    const bool own_is_nearer = player->state.blocks_filled <= block && player->state.blocks_filled >= key_block;
    if (!own_is_nearer) {
        if (key_index >= 0)
            player->state = *keys->keys[key_index];
        else
            start_over(player);
    }
    while (player->state.blocks_filled < block) {
        keep_key_here(player);
        player_run_block(player, nullptr);
    }
    keep_key_here(player);
}

}  // namespace

void player_drop_seek_keys(Player* player) {
    SeekKeys* keys = player->seek_keys;
    if (!keys) return;
    for (int32_t k = 0; k < keys->count; ++k) mem_free(keys->keys[k]);
    mem_free(keys);
    player->seek_keys = nullptr;
}

bool xmr_player_seek(XmrPlayer* player, int64_t frame) {
    if (!player || frame < 0) return false;
    SeekKeys* keys = player->seek_keys;
    if (keys && (keys->song != player->song || keys->set != player->state.seq.set ||
                 keys->rate != player->state.voices.rate))
        player_drop_seek_keys(player);
    if (!player->seek_keys) {
        void* block = mem_try_alloc(sizeof(SeekKeys));
        if (!block) return false;
        keys = new (block) SeekKeys{};
        keys->song = player->song;
        keys->set = player->state.seq.set;
        keys->rate = player->state.voices.rate;
        const int64_t blocks = SEEK_KEY_BLOCKS_AT_MIX_RATE * keys->rate / MIX_RATE;
        keys->key_blocks = blocks < 1 ? 1 : blocks;
        player->seek_keys = keys;
    }
    walk_to_block(player, frame / BLOCK_FRAMES);
    // The block holding the frame is mixed as playing mixes it, and handed
    // out from the frame on; its position is published as any block's.
    const BlockInfo info = player_fill_block(player, player->pcm);
    position_publish(&player->position, info, player->state.blocks_filled - 1);
    player->pcm_used = int32_t(frame % BLOCK_FRAMES);
    return true;
}

int64_t xmr_player_frame(const XmrPlayer* player) {
    if (!player) return 0;
    return (player->state.blocks_filled - 1) * BLOCK_FRAMES + player->pcm_used;
}
