// A row as either effect set's walk over a pass enters it, and the hook that
// hears each one: what the row timeline and seeking to a row are built on.
// The sets' length walks call the hook; the player layer supplies it.
#pragma once
#include <cstdint>

// Where the row stands, the first frame of its first tick from the start of
// the song, and the ticks per row and tempo that tick plays with (those its
// own F commands set included, since they time the very tick that reads them).
struct PassRow {
    int32_t order, row;
    int32_t speed, bpm;
    int64_t frame;
};

// Hears each row of a pass in play order; returning false ends the walk at
// that row.
using PassRowFn = bool (*)(void* user, const PassRow& row);
