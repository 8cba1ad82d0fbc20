// A player context: everything one play of a song changes (the sequencer of
// one effect set with its channels, the voices, the tick countdown, the time,
// the block being handed out and the published position), filled block by
// block. The pull API renders through it; the song interface's playback and
// render entry each drive one.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "mixer/voice.h"
#include "player/position_cell.h"
#include "player/render_settings.h"
#include "sequencer/song_sequencer.h"
#include "song/song.h"
#include "xmring.h"

// Everything playing changes from one block to the next, and so all there
// is to a position of the song: a seek key is a copy of this record, taken
// and put back whole (seek.cpp), so a field added here is kept with the rest.
// The sequencer's pointers lead into `voices`: a copy only works in the
// player it was taken from.
struct PlayingState {
    SongSequencer seq;
    VoiceTable voices;
    int32_t tick_frames;      // frames of the tick playing
    int32_t samples_to_tick;  // frames of it left
    // Milliseconds from the start: 64-bit, so it never overflows however long
    // the song loops; BlockInfo and XmrPosition carry its low 32 bits.
    int64_t time_ms;
    int64_t blocks_filled;
};

struct XmrPlayer {
    const Song* song;
    PlayingState state;
    // At rates other than MIX_RATE the time is counted from the frames
    // played, not from each chunk's rounded time (player_options.cpp).
    bool timed_by_frames;
    // The block being handed out by xmr_player_render and how much of it is.
    int16_t pcm[BLOCK_FRAMES * 2];
    int32_t pcm_used;
    PositionCell position;
    alignas(64) float mix[BLOCK_FRAMES * 2];
    // What the player was started with, for a restart, its render settings
    // as last changed, and what they come to, worked out once a change.
    XmrPlayerOptions options;
    RenderPlan render;
    // Copies of the playing state that seeks start from (seek.cpp); made by
    // the first seek, kept through restarts, freed with the player.
    struct SeekKeys* seek_keys;
};
using Player = XmrPlayer;

// Back to the start of the song with an effect set at a rate.
void player_start_at(Player* player, const Song* song, const EffectSet* set, int32_t rate);
// Back to the start of the song with the reduced set at MIX_RATE and no
// render settings: what every play of the song interface starts from. Links
// no complete set.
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
// Whether a song plays the reduced set under options (null: the complete
// set). Only an XM song can: the other formats' rules live in the complete
// set alone.
inline bool options_play_reduced(const Song* song, const XmrPlayerOptions* options) {
    return options && options->effects == XMR_EFFECTS_REDUCED && song && song->format == SONG_FORMAT_XM;
}
// The effect set a song plays under options.
inline const EffectSet* options_effect_set(const Song* song, const XmrPlayerOptions* options) {
    return options_play_reduced(song, options) ? &REDUCED_EFFECT_SET : &COMPLETE_EFFECT_SET;
}
// What that set tells of the song without playing it.
inline const EffectSetFacts* options_effect_facts(const Song* song, const XmrPlayerOptions* options) {
    return options_play_reduced(song, options) ? &REDUCED_EFFECT_FACTS : &COMPLETE_EFFECT_FACTS;
}
// Mixes the next block into pcm (BLOCK_FRAMES stereo frames) and returns
// where the song stood at its end.
BlockInfo player_fill_block(Player* player, int16_t* pcm);
// Plays the next block into mix (BLOCK_FRAMES stereo frames of floats,
// added to what is there), or with mix null only moves everything on as
// playing it would, and returns where the song stood at its end.
BlockInfo player_run_block(Player* player, float* mix);
// Clipped, rounded 16-bit values of frames stereo frames of floats.
void clip_to_pcm16(int16_t* dest, const float* src, int32_t frames);
// Frees the seek keys; a player without them makes them again when it seeks.
void player_drop_seek_keys(Player* player);
