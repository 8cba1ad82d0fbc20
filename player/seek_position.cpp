// Seeking to a row: the first frame at which one pass of the song plays it,
// found by the effect set's length walk, then an exact seek to that frame.
// The public xmr_player_seek_position.
#include "player/player.h"

namespace {

struct Find {
    int32_t order, row;
    int64_t frame;  // -1 until found
};

bool find_row(void* user, const PassRow& row) {
    auto* f = static_cast<Find*>(user);
    if (row.order != f->order || row.row != f->row) return true;
    f->frame = row.frame;
    return false;
}

}  // namespace

bool xmr_player_seek_position(XmrPlayer* player, int32_t order, int32_t row) {
    if (!player) return false;
    // The set and rate the player plays, whatever started it.
    const EffectSetFacts* facts =
        player->state.seq.set == &REDUCED_EFFECT_SET ? &REDUCED_EFFECT_FACTS : &COMPLETE_EFFECT_FACTS;
    Find f{order, row, -1};
    facts->pass_frames(player->song, false, player->state.voices.rate, find_row, &f);
    return f.frame >= 0 && xmr_player_seek(player, f.frame);
}
