// The facts about a loaded song that tools show: what its records hold, and
// which of its effects the chosen effect set does not play.
#include "player/player.h"
#include "song/song.h"

void xmr_song_info(const Song* song, XmrSongInfo* info) { xmr_song_info_with(song, nullptr, info); }

void xmr_song_info_with(const Song* song, const XmrPlayerOptions* options, XmrSongInfo* info) {
    if (!info) return;
    song_facts(song, info);
    if (!song) return;
    const EffectSetFacts* set = options_effect_facts(song, options);
    for (int32_t p = 0; p < song->num_patterns; ++p) {
        const Pattern& pattern = song->patterns[p];
        const int64_t cells = int64_t(pattern.rows) * song->num_channels;
        for (int64_t c = 0; c < cells; ++c) {
            const uint8_t* cell = pattern.cells + c * CELL_BYTES;
            const uint8_t effect = cell[CELL_EFFECT];
            if (!set->plays(song, effect, cell[CELL_PARAM])) info->ignored_effects[effect] += 1;
        }
    }
}
