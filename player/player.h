// A player context: everything one play of a song changes (the sequencer with
// its channels, the voices, the tick countdown, the time, the block being
// handed out and the published position), filled block by block. The pull
// API renders through it; the song interface's playback and render entry
// each drive one.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "mixer/voice.h"
#include "player/position_cell.h"
#include "sequencer/complete.h"
#include "sequencer/sequencer.h"
#include "xmring.h"

struct XmrPlayer;
// Mixes the next block of a player into pcm and returns where the song
// stood at its end: one routine per effect set.
using BlockFiller = BlockInfo (*)(XmrPlayer* player, int16_t* pcm);

struct XmrPlayer {
    Sequencer seq;
    VoiceTable voices;
    int32_t samples_to_tick;  // frames left in the current tick
    int32_t time_ms;
    int64_t blocks_filled;
    // The block being handed out by xmr_player_render and how much of it is.
    int16_t pcm[BLOCK_FRAMES * 2];
    int32_t pcm_used;
    PositionCell position;
    alignas(64) float mix[BLOCK_FRAMES * 2];
    // The effect set's block routine, and the complete set's sequencer
    // (unused by the reduced set, which plays on seq).
    BlockFiller fill;
    CompleteSequencer complete;
    // What the player was started with, for a restart.
    XmrPlayerOptions options;
};
using Player = XmrPlayer;

// Back to the start of the song with the reduced set: what every play of
// the song interface starts from.
void player_start(Player* player, const Song* song);
// The rate that options ask for (null or 0: MIX_RATE), within MIN_RATE..MAX_RATE.
inline int32_t options_rate(const XmrPlayerOptions* options) {
    if (!options || options->sample_rate == 0) return MIX_RATE;
    if (options->sample_rate < MIN_RATE) return MIN_RATE;
    return options->sample_rate > MAX_RATE ? MAX_RATE : options->sample_rate;
}
// The same with the effect set and rate of options (null: the complete set
// at MIX_RATE).
void player_start_with(Player* player, const Song* song, const XmrPlayerOptions* options);
// Mixes the next block into pcm (BLOCK_FRAMES stereo frames) and returns
// where the song stood at its end: the reduced set's and the complete set's.
BlockInfo player_fill_block(Player* player, int16_t* pcm);
BlockInfo player_fill_block_complete(Player* player, int16_t* pcm);
// Clipped, rounded 16-bit values of frames stereo frames of floats.
void clip_to_pcm16(int16_t* dest, const float* src, int32_t frames);
