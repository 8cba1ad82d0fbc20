// The facts about a loaded song that tools show, as its records hold them.
#include <cstring>

#include "song/song.h"

namespace {

// Trackers pad their texts with blanks; a tool shows them without.
void copy_trimmed(char (&to)[21], const char (&from)[21]) {
    std::memcpy(to, from, sizeof to);
    for (int i = 19; i >= 0 && (to[i] == ' ' || to[i] == 0); --i) to[i] = 0;
}

}  // namespace

void song_facts(const Song* song, XmrSongInfo* info) {
    *info = XmrSongInfo{};
    if (!song) return;
    copy_trimmed(info->title, song->title);
    copy_trimmed(info->tracker, song->tracker);
    info->channels = song->num_channels;
    info->patterns = song->file_patterns;
    info->instruments = song->num_instruments;
    info->format_version = song->version;
    info->extension_chunks = song->extension_chunks;
    info->format = XmrFormat(song->format);
    info->adlib_instruments = song->adlib_instruments;
    for (int32_t i = 0; i < song->num_instruments; ++i) {
        const Instrument& ins = song->instruments[i];
        // The slots the notes of the keymap reach (XM's 96; the other
        // formats map every note to their one sample).
        uint32_t reached = 0;
        for (int32_t n = 0; n < KEYMAP_NOTES; ++n) {
            const uint16_t sample = ins.note_map[n].sample;
            if (sample != NO_SAMPLE) reached |= uint32_t(1) << (sample - 1 - ins.first_sample);
        }
        for (int32_t j = 0; j < ins.num_samples; ++j) {
            if (instrument_slot_sample(song, &ins, j)->length == 0) continue;
            info->samples += 1;
            if (!(reached >> j & 1)) info->unreachable_samples += 1;
        }
    }
    info->song_length = song->song_length;
    info->restart_position = song->restart_position;
    info->speed = song->default_speed;
    info->bpm = song->default_bpm;
    info->linear_frequencies = (song->flags & SONG_LINEAR_FREQUENCIES) != 0;
    std::memcpy(info->orders, song->order_table, sizeof info->orders);
    for (int32_t p = 0; p < song->num_patterns && p < 256; ++p)
        info->pattern_rows[p] = uint16_t(song->patterns[p].rows);
}
