// What the page's script needs beside the public API: a heap for the bytes it
// hands over, the pattern cells the pattern view draws and the channels'
// loudness for the meters. Called from xmring.js, in the page and the worklet.
#include <cstddef>
#include <cstdlib>

#include "player/player.h"
#include "song/song.h"
#include "xmring.h"

#define GLUE extern "C" __attribute__((visibility("default")))

// xmring.js reads these records straight from the module's memory; its
// offsets are the ones checked here.
static_assert(offsetof(XmrSongInfo, title) == 0 && offsetof(XmrSongInfo, tracker) == 21);
static_assert(offsetof(XmrSongInfo, channels) == 44 && offsetof(XmrSongInfo, patterns) == 48);
static_assert(offsetof(XmrSongInfo, instruments) == 52 && offsetof(XmrSongInfo, samples) == 56);
static_assert(offsetof(XmrSongInfo, song_length) == 60 && offsetof(XmrSongInfo, restart_position) == 64);
static_assert(offsetof(XmrSongInfo, speed) == 68 && offsetof(XmrSongInfo, bpm) == 72);
static_assert(offsetof(XmrSongInfo, orders) == 77 && offsetof(XmrSongInfo, pattern_rows) == 334);
static_assert(offsetof(XmrSongInfo, format_version) == 1872);
static_assert(sizeof(XmrSongInfo) <= 1984);  // below the levels in xmring.js's scratch
static_assert(offsetof(XmrPosition, order) == 0 && offsetof(XmrPosition, row) == 4);
static_assert(offsetof(XmrPosition, time_ms) == 8 && offsetof(XmrPosition, block) == 16);
static_assert(sizeof(XmrPlayerOptions) == 8 && offsetof(XmrPlayerOptions, sample_rate) == 4);
// And the constants at its top.
static_assert(XMR_BLOCK_FRAMES == 884 && XMR_EFFECTS_COMPLETE == 0 && XMR_EFFECTS_REDUCED == 1);
static_assert(XMR_MIN_SAMPLE_RATE == 8000 && XMR_MAX_SAMPLE_RATE == 192000);
static_assert(MAX_CHANNELS == 32 && CELL_BYTES == 5);

// Null when the heap cannot grow that far; the script checks for it.
GLUE void* xmrw_alloc(uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
GLUE void xmrw_free(void* block) { std::free(block); }

// Rows of stored pattern `pattern` as the player keeps them, 0 for one the
// song does not have.
GLUE int32_t xmrw_pattern_rows(const Song* song, int32_t pattern) {
    if (!song || pattern < 0 || pattern >= song->num_patterns) return 0;
    return song->patterns[pattern].rows;
}

// Its cells, row by row, channel by channel, five bytes each (note,
// instrument, volume byte, effect, parameter); null where it has none.
GLUE const uint8_t* xmrw_pattern_cells(const Song* song, int32_t pattern) {
    if (xmrw_pattern_rows(song, pattern) == 0) return nullptr;
    return song->patterns[pattern].cells;
}

// How loud each channel's voices play at the end of the last block mixed,
// 0..255 (the louder side of the louder of its two voices), one byte per
// channel into out[32].
GLUE void xmrw_channel_levels(const XmrPlayer* player, uint8_t* out) {
    if (!player || !out) return;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        int32_t level = 0;
        for (const Voice* v : {&player->voices.voices[c], &player->voices.voices[c + MAX_CHANNELS]}) {
            if (!v->sample) continue;
            const int32_t side = (v->cur_left > v->cur_right ? v->cur_left : v->cur_right) / 256;
            if (side > level) level = side;
        }
        out[c] = uint8_t(level > 255 ? 255 : level);
    }
}
