// The row timeline of a song: every row of one pass with its first frame,
// speed and tempo, as the effect set's length walk enters it. For tools that
// fix pictures to rows; the public xmr_song_timeline.
#include "player/player.h"
#include "song/song.h"

namespace {

struct Collect {
    const Song* song;
    XmrRowTime* rows;
    int64_t capacity;
    int64_t count;
};

bool collect_row(void* user, const PassRow& row) {
    auto* c = static_cast<Collect*>(user);
    if (c->count < c->capacity)
        c->rows[c->count] = XmrRowTime{row.order, c->song->order_table[row.order], row.row,
                                       row.speed, row.bpm, row.frame};
    c->count += 1;
    return true;
}

}  // namespace

int64_t xmr_song_timeline(const Song* song, const XmrPlayerOptions* options, XmrRowTime* rows,
                          int64_t capacity) {
    if (!song) return 0;
    Collect c{song, rows, rows && capacity > 0 ? capacity : 0, 0};
    const int64_t frames = options_effect_facts(song, options)->pass_frames(song, false, options_rate(options), collect_row, &c);
    return frames < 0 ? 0 : c.count;
}
