// The reduced effect set: notes, instruments and key-off, the volume column,
// effects 0, 3, 4, A, F and 14, the volume envelope, fadeout and
// auto-vibrato, played byte for byte as the song interface has always been
// heard. Players reach it through sequencer/song_sequencer.h; the small
// Windows player links this set alone.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "sequencer/reduced/channel.h"
#include "sequencer/shared/pass_row.h"

struct Song;
struct VoiceTable;

// One play of a song: its position, tempo and channels, and the voice table
// its channels play on.
struct Sequencer {
    const Song* song;
    VoiceTable* voices;
    int32_t global_volume;
    int32_t tick;
    int32_t speed;
    int32_t row;
    int32_t order;
    int32_t next_row;    // -1: none pending
    int32_t next_order;  // -1: none pending
    int32_t samples_per_tick;
    Channel channels[MAX_CHANNELS];
};

// The start of a play: order 0, row 0, the song's speed, tempo and global
// volume, cleared channels and channel c on voice c. The tick length is
// worked out at the voice table's rate.
void seq_start(Sequencer* seq, const Song* song, VoiceTable* voices);
// One tick: the row's cells on its first tick, the running effects on the
// others; samples_per_tick then holds its length in frames.
void seq_tick(Sequencer* seq);
// Frames in one tick at a tempo (never below one).
int32_t seq_tick_frames(int32_t bpm, int32_t rate);

// Frames of one pass of the song (loop false), or of each further pass from
// the restart position (loop true). The set has no jumps, so the sum of the
// rows' lengths is exact. on_row, when not null, hears each row of the first
// pass, and may stop the walk there.
int64_t reduced_pass_frames(const Song* song, bool loop, int32_t rate, PassRowFn on_row, void* user);
