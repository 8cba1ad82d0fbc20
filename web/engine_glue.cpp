// What the page's script needs beside the public API: a heap for the bytes it
// hands over, and the build's check of the numbers xmring.js mirrors from
// xmring.h. Called from xmring.js, in the page and the worklet.
#include <cstddef>
#include <cstdlib>

#include "xmring.h"

#define GLUE extern "C" __attribute__((visibility("default")))

// xmring.js reads the engine's records straight from the module's memory.
// The build hands each number it mirrors in as JS_NAME (a `const NAME = N;`)
// or JS_NAME_key (a `key: N` of a `const NAME = { ... };`): here each is held
// against the header, so a number that drifts on either side stops the build.
static_assert(JS_BLOCK_FRAMES == XMR_BLOCK_FRAMES && JS_MAX_CHANNELS == XMR_MAX_CHANNELS);
static_assert(JS_EFFECTS_COMPLETE == XMR_EFFECTS_COMPLETE && JS_EFFECTS_REDUCED == XMR_EFFECTS_REDUCED);
static_assert(JS_MIN_RATE == XMR_MIN_SAMPLE_RATE && JS_MAX_RATE == XMR_MAX_SAMPLE_RATE);
static_assert(JS_NOTE_KEY_OFF == XMR_NOTE_KEY_OFF);
// Its text fields are read at the record's start and at JS_INFO_tracker.
static_assert(offsetof(XmrSongInfo, title) == 0 && sizeof XmrSongInfo::title == 21);
static_assert(JS_INFO_tracker == offsetof(XmrSongInfo, tracker) && sizeof XmrSongInfo::tracker == 21);
static_assert(JS_INFO_channels == offsetof(XmrSongInfo, channels) &&
              JS_INFO_patterns == offsetof(XmrSongInfo, patterns) &&
              JS_INFO_instruments == offsetof(XmrSongInfo, instruments) &&
              JS_INFO_samples == offsetof(XmrSongInfo, samples) &&
              JS_INFO_songLength == offsetof(XmrSongInfo, song_length) &&
              JS_INFO_restart == offsetof(XmrSongInfo, restart_position) &&
              JS_INFO_speed == offsetof(XmrSongInfo, speed) && JS_INFO_bpm == offsetof(XmrSongInfo, bpm));
static_assert(JS_INFO_linear == offsetof(XmrSongInfo, linear_frequencies) && sizeof(bool) == 1);
static_assert(JS_INFO_orders == offsetof(XmrSongInfo, orders) &&
              JS_INFO_patternRows == offsetof(XmrSongInfo, pattern_rows) &&
              sizeof XmrSongInfo::pattern_rows == 512);
static_assert(JS_INFO_format == offsetof(XmrSongInfo, format) && sizeof(XmrFormat) == 4);
static_assert(JS_POSITION_order == offsetof(XmrPosition, order) &&
              JS_POSITION_row == offsetof(XmrPosition, row) &&
              JS_POSITION_timeMs == offsetof(XmrPosition, time_ms) &&
              JS_POSITION_block == offsetof(XmrPosition, block));
static_assert(JS_OPTIONS_effects == offsetof(XmrPlayerOptions, effects) &&
              JS_OPTIONS_rate == offsetof(XmrPlayerOptions, sample_rate) && sizeof(XmrEffects) == 4);
static_assert(JS_OPTIONS_render == offsetof(XmrPlayerOptions, render) &&
              JS_OPTIONS_BYTES == sizeof(XmrPlayerOptions) && JS_RENDER_muted == offsetof(XmrRenderSettings, muted));
// The script writes the mute mask as two 32-bit words, the low one first.
static_assert(sizeof XmrRenderSettings::muted == 8 && XMR_MAX_CHANNELS == 64);
static_assert(JS_CELL_BYTES == sizeof(XmrCell) && JS_CELL_note == offsetof(XmrCell, note) &&
              JS_CELL_instrument == offsetof(XmrCell, instrument) &&
              JS_CELL_volume == offsetof(XmrCell, volume) && JS_CELL_effect == offsetof(XmrCell, effect) &&
              JS_CELL_param == offsetof(XmrCell, param));
// The script's scratch block: the song's facts, then the levels, a position
// (8-aligned), the options and a row of cells, none over the next.
static_assert(sizeof(XmrSongInfo) <= JS_LEVELS_AT && JS_LEVELS_AT + XMR_MAX_CHANNELS <= JS_POSITION_AT);
static_assert(JS_POSITION_AT % alignof(XmrPosition) == 0 &&
              JS_POSITION_AT + sizeof(XmrPosition) <= JS_OPTIONS_AT);
static_assert(JS_OPTIONS_AT % alignof(XmrPlayerOptions) == 0 &&
              JS_OPTIONS_AT + sizeof(XmrPlayerOptions) <= JS_ROW_AT);
static_assert(JS_ROW_AT + XMR_MAX_CHANNELS * sizeof(XmrCell) <= JS_SCRATCH_BYTES);

// Null when the heap cannot grow that far; the script checks for it.
GLUE void* xmrw_alloc(uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
GLUE void xmrw_free(void* block) { std::free(block); }
