// A loaded song's pattern cells for hosts (the web page's pattern view,
// trackers' displays): a pattern's rows and one row's cells, as XM cells,
// so the note events the records keep apart from the notes come back as
// XM's key-off, 97: XM's own (however the file wrote it) and Scream
// Tracker 3's ^^.
#include "base/config.h"
#include "song/song.h"

static_assert(XMR_NOTE_KEY_OFF == XM_NOTE_KEY_OFF);

// A row of the cells array holds every channel a song can have.
static_assert(XMR_MAX_CHANNELS >= MAX_CHANNELS && sizeof(XmrCell) == CELL_BYTES);

namespace {

// The pattern's record, or null for one the song does not have.
const Pattern* pattern_of(const Song* song, int32_t pattern) {
    if (!song || pattern < 0 || pattern >= song->num_patterns) return nullptr;
    return &song->patterns[pattern];
}

// A cell's note as the public records give it: a key-off (or S3M's ^^) is
// XMR_NOTE_KEY_OFF, however the file wrote it.
uint8_t file_note(const Song* song, uint8_t note) {
    if (song->format == SONG_FORMAT_XM && note == NOTE_KEY_OFF) return XMR_NOTE_KEY_OFF;
    if (song->format == SONG_FORMAT_S3M && note == NOTE_CUT) return XMR_NOTE_KEY_OFF;
    return note;
}

}  // namespace

int32_t xmr_song_pattern_rows(const Song* song, int32_t pattern) {
    const Pattern* p = pattern_of(song, pattern);
    return p ? p->rows : 0;
}

int32_t xmr_song_pattern_row(const Song* song, int32_t pattern, int32_t row, XmrCell* cells) {
    const Pattern* p = pattern_of(song, pattern);
    if (!p || !cells || row < 0 || row >= p->rows) return 0;
    const int32_t channels = song->num_channels;
    const uint8_t* from = p->cells + size_t(row) * size_t(channels) * CELL_BYTES;
    for (int32_t c = 0; c < channels; ++c, from += CELL_BYTES) {
        const uint8_t note = file_note(song, from[CELL_NOTE]);
        cells[c] = XmrCell{note, from[CELL_INSTRUMENT], from[CELL_VOLUME], from[CELL_EFFECT], from[CELL_PARAM]};
    }
    return channels;
}
