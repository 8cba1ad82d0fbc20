// Rendering without a device, for tools, tests and programs that embed the
// engine: start, then one block at a time, then stop (which releases all).
#pragma once
#include <cstdint>

struct Song;
struct BlockInfo;

extern "C" {
// Stops any playback and prepares the song as song_play would. False for a
// null song or when the stream callbacks are incomplete.
bool song_render_start(Song* song);
// Fills the next block; returns its block_frames stereo frames of PCM (valid
// until the next call) and, when info is given, its record. Null when the
// song is not the one being rendered.
const int16_t* song_render_block(Song* song, BlockInfo* info);
int32_t song_render_block_frames(void);
bool song_render_stop(Song* song);
}  // extern "C"
