// MOD patterns into the song's 5-byte cells: the period becomes the nearest
// note, the sample number the instrument, the effect and its parameter stay
// as they are (the complete set's MOD rules read them). Called by the MOD
// loader, which also learns from the scan which of ProTracker's rules apply.
#include "base/alloc.h"
#include "song/effects.h"
#include "song/mod/mod_format.h"

namespace {

void decode_cell(const uint8_t* data, uint8_t* cell) {
    const uint32_t period = uint32_t(data[0] & 0x0F) << 8 | data[1];
    // 0xFFF is no note in the trackers that write it.
    cell[CELL_NOTE] = period == 0xFFF ? 0 : mod_note_of_period(period);
    // Only bit 4 of the first byte adds to the sample number: 31 samples.
    cell[CELL_INSTRUMENT] = uint8_t((data[0] & 0x10) | data[2] >> 4);
    cell[CELL_VOLUME] = 0;
    cell[CELL_EFFECT] = data[2] & 0x0F;
    cell[CELL_PARAM] = data[3];
}

// What the quirks need to know, from one cell of a channel.
struct ChannelScan {
    uint8_t last_instrument;
    uint8_t swaps;
};

void scan_cell(const uint8_t* cell, ChannelScan* ch, ModPatternScan* scan, bool* speed, bool* tempo) {
    const uint8_t note = cell[CELL_NOTE], instrument = cell[CELL_INSTRUMENT];
    const uint8_t effect = cell[CELL_EFFECT], param = cell[CELL_PARAM];
    if (note != 0 && !mod_amiga_note(note)) scan->only_amiga_notes = false;
    if (effect == FX_SPEED_TEMPO && param >= 32) {
        *tempo = true;
        if (param < 100) scan->tempo_below_100 = true;
    } else if (effect == FX_SPEED_TEMPO) {
        *speed = true;
    }
    if (effect == FX_SET_PAN && param > scan->max_panning) scan->max_panning = param;
    if (effect == FX_EXTENDED && (param >> 4) == 8 && uint8_t(param << 4) > scan->max_panning)
        scan->max_panning = uint8_t(param << 4);
    // Songs that change samples without notes, again and again on one
    // channel, are written for the sound hardware's swap at the loop's end.
    if (note == 0 && instrument != 0) {
        if (ch->last_instrument != 0 && ch->last_instrument != instrument && ++ch->swaps >= 4)
            scan->sample_swaps = true;
    } else if (note != 0) {
        ch->swaps = 0;
    }
    if (instrument != 0) ch->last_instrument = instrument;
}

}  // namespace

bool mod_read_patterns(Song* song, ByteReader* r, int32_t file_patterns, int32_t file_channels,
                       const ModKind& kind, ModPatternScan* scan) {
    const int32_t channels = song->num_channels;
    for (int32_t p = 0; p < song->num_patterns; ++p) {
        Pattern& pat = song->patterns[p];
        pat.rows = MOD_ROWS;
        pat.cells = static_cast<uint8_t*>(mem_try_alloc(uint64_t(MOD_ROWS) * channels * CELL_BYTES));
        if (!pat.cells) return false;
    }
    scan->only_amiga_notes = true;
    for (int32_t f = 0; f < file_patterns && reader_left(r) > 0; ++f) {
        // FLT8 keeps channels 1-4 of a pattern in an even one of the file's
        // 4-channel patterns, 5-8 in the odd one after it.
        const int32_t p = kind.flt8 ? f / 2 : f;
        const int32_t first_channel = kind.flt8 ? (f % 2) * 4 : 0;
        if (p >= song->num_patterns) break;
        ChannelScan lanes[MAX_CHANNELS] = {};
        uint8_t* cells = song->patterns[p].cells;
        for (int32_t row = 0; row < MOD_ROWS; ++row) {
            bool speed = false, tempo = false;
            for (int32_t c = 0; c < file_channels; ++c) {
                uint8_t data[MOD_CELL_BYTES] = {};
                reader_read(r, data, MOD_CELL_BYTES);
                uint8_t* cell = cells + (int64_t(row) * channels + first_channel + c) * CELL_BYTES;
                decode_cell(data, cell);
                // StarTrekker's E commands run its own macros, which no MOD
                // player follows.
                if (kind.startrekker && cell[CELL_EFFECT] == FX_EXTENDED)
                    cell[CELL_EFFECT] = cell[CELL_PARAM] = 0;
                scan_cell(cell, &lanes[first_channel + c], scan, &speed, &tempo);
            }
            if (speed && tempo) scan->speed_and_tempo_on_a_row = true;
        }
    }
    return true;
}

void mod_convert_soundtracker_effects(Song* song) {
    // Soundtracker's later versions took D as the pattern break (always to
    // row 0); the first ones had no break. A song that breaks once or twice
    // in a pattern, or jumps with B, is of the later kind; otherwise D is
    // the volume slide of the earlier ones.
    bool breaks = false;
    for (int32_t p = 0; p < song->num_patterns && !breaks; ++p) {
        int32_t count = 0;
        const uint8_t* cells = song->patterns[p].cells;
        for (int32_t k = 0; k < MOD_ROWS * song->num_channels; ++k) {
            const uint8_t effect = cells[k * CELL_BYTES + CELL_EFFECT];
            if (effect == FX_POSITION_JUMP) breaks = true;
            if (effect == FX_PATTERN_BREAK) ++count;
        }
        if (count > 0 && count < 3) breaks = true;
    }
    for (int32_t p = 0; p < song->num_patterns; ++p) {
        uint8_t* cells = song->patterns[p].cells;
        for (int32_t k = 0; k < MOD_ROWS * song->num_channels; ++k) {
            uint8_t* cell = cells + k * CELL_BYTES;
            switch (cell[CELL_EFFECT]) {
            case FX_PATTERN_BREAK:
                if (breaks) cell[CELL_PARAM] = 0;
                else cell[CELL_EFFECT] = FX_VOLUME_SLIDE;
                break;
            // The volume goes to the sound hardware as it is, which reads
            // seven bits.
            case FX_SET_VOLUME: cell[CELL_PARAM] &= 0x7F; break;
            // Only the speed, in the low nibble.
            case FX_SPEED_TEMPO: cell[CELL_PARAM] &= 0x0F; break;
            // The E commands (auto slides, the filter) are not ProTracker's.
            case FX_EXTENDED:
                if (cell[CELL_PARAM] > 1) cell[CELL_EFFECT] = cell[CELL_PARAM] = 0;
                break;
            default: break;
            }
        }
    }
}
