// Where the file player's keys go in the song: 5 s back or on, the previous
// or the next order. Plain arithmetic on frames, apart from the program so
// its tests can work the cases out.
#pragma once
#include <cstdint>
#include <vector>

#include "frontend/keys.h"
#include "xmring.h"

struct SongSpan {
    int32_t rate;          // frames per second
    bool loop;             // played for ever, not once
    int64_t pass_frames;   // xmr_song_pass_frames_with
    int64_t loop_frames;   // xmr_song_loop_frames_with
    // Where one pass first plays each order, -1 where it does not
    // (order_start_frames).
    std::vector<int64_t> order_starts;
};

// The first frame of each order where one pass first plays it (the first
// frame of its first row played), -1 for orders it never plays. Costs a run
// of the sequencer over one pass, without mixing.
std::vector<int64_t> order_start_frames(const Song* song, const XmrPlayerOptions& options);

// The frame a key asks for, heard at `heard_frame` in order `heard_order`
// (the last frame of the block heard, which the queries describe); -1 for
// keys that do not move. Never before 0. Played once, nothing goes
// past the end of the pass: the song then ends. Played for ever, 5 s on
// goes on as looping play does, and an order is looked for in the pass being
// heard (a pass after the first plays from where the song loops), the next
// order after the last being where the next pass starts.
int64_t navigation_target(KeyAction key, int64_t heard_frame, int32_t heard_order, const SongSpan& span);
