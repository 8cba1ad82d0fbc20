// The length of a pass of a song, as the effect set that options ask for
// plays it.
#include "player/player.h"

int64_t xmr_song_pass_frames(const Song* song) { return xmr_song_pass_frames_with(song, nullptr); }
int64_t xmr_song_loop_frames(const Song* song) { return xmr_song_loop_frames_with(song, nullptr); }

// A walk's only failure is memory for its sequencer: the length is then
// unknown, which reads as 0.
int64_t xmr_song_pass_frames_with(const Song* song, const XmrPlayerOptions* options) {
    if (!song) return 0;
    const int64_t frames =
        options_effect_facts(song, options)->pass_frames(song, false, options_rate(options), nullptr, nullptr);
    return frames < 0 ? 0 : frames;
}

int64_t xmr_song_loop_frames_with(const Song* song, const XmrPlayerOptions* options) {
    if (!song) return 0;
    const int64_t frames =
        options_effect_facts(song, options)->pass_frames(song, true, options_rate(options), nullptr, nullptr);
    return frames < 0 ? 0 : frames;
}
