// The MOD family's layout as the MOD loader's files share it: which
// signature names which kind of file, the header's sizes, and the period of
// each note. mod_loader.cpp, mod_header.cpp and mod_patterns.cpp use it.
#pragma once
#include <cstdint>

#include "base/config.h"
#include "song/song.h"

// Bytes before the patterns: 20 of title, 30 a sample, the order count, the
// restart byte, 128 orders and, with 31 samples, the 4-byte signature.
constexpr int32_t MOD_TITLE_BYTES = 20;
constexpr int32_t MOD_SAMPLE_HEADER_BYTES = 30;
constexpr int32_t MOD_ORDER_ENTRIES = 128;
constexpr int32_t MOD_HEADER_BYTES = 1084;   // 31 samples
constexpr int32_t MOD_M15_HEADER_BYTES = 600;  // 15 samples, no signature
constexpr int32_t MOD_SIGNATURE_AT = 1080;
constexpr int32_t MOD_ROWS = 64;
constexpr int32_t MOD_CELL_BYTES = 4;
// Pattern numbers of 128 and more are no pattern in any MOD tracker.
constexpr int32_t MOD_MAX_PATTERNS = 128;

// What the signature (or its absence) says about a file.
struct ModKind {
    int32_t channels;     // channels of the song; 0 for a signature of too many
    int32_t samples;      // 31, or 15 for Soundtracker
    bool flt8;            // StarTrekker's 8 channels as pairs of 4-channel patterns
    bool protracker;      // M.K. or M!K!: the rules ProTracker plays by may apply
    bool startrekker;     // FLTx: E commands are StarTrekker's own macros
    bool multichannel;    // xCHN, xxCH: trackers of more channels
    const char* tracker;  // what Song::tracker names
};

// The kind a 31-sample signature names; false for none of them.
bool mod_signature_kind(const uint8_t magic[4], ModKind* kind);

// Whether the first 600 bytes of an image of image_size bytes are a
// Soundtracker header that holds together: printable names, volumes up to 64,
// no finetune, sane lengths, orders and patterns, and a size that can hold
// the patterns and samples it names.
bool mod_m15_header_valid(const uint8_t* header, int64_t image_size);

// How far a 31-sample header looks like one: the count of impossible bytes
// (volumes above 64, finetunes above 15, loops starting past the sample).
// Files above MOD_MAX_INVALID_BYTES are not MOD modules.
int32_t mod_invalid_header_bytes(const uint8_t* header);
constexpr int32_t MOD_MAX_INVALID_BYTES = 40;

// Six octaves of periods at finetune 0, from 1712 (XM note 25) down to 28:
// the notes ProTracker (its three octaves from 856) and the multichannel
// trackers after it write.
inline constexpr uint16_t MOD_NOTE_PERIODS[72] = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  57,
    53,   50,   47,   45,   42,   40,   38,   35,   33,   31,   30,  28,
};
constexpr uint8_t MOD_FIRST_TABLE_NOTE = 25;

// The XM note number (PT's C-1, period 856, is 37) nearest to a period, or 0
// for no note (period 0). Periods from 1712 down to 28 (six octaves, those of
// the multichannel trackers too) each have a note; others go to the nearest
// end.
uint8_t mod_note_of_period(uint32_t period);

// Whether an XM note number lies in ProTracker's three octaves.
inline bool mod_amiga_note(uint8_t note) { return note >= 37 && note < 37 + 36; }

// Reads the cells of the patterns into the song (song->patterns allocated,
// num_patterns of 64 rows each set), from the reader at the first pattern:
// file_patterns patterns of file_channels channels. FLT8 pairs them. Leaves
// the reader after the last pattern the file holds. Returns false when out of
// memory. Counts what the quirks need in *scan.
struct ModPatternScan {
    bool only_amiga_notes;
    bool tempo_below_100;     // an Fxx of 32..99
    bool speed_and_tempo_on_a_row;
    uint8_t max_panning;      // the largest 8xx (and E8x << 4)
    bool sample_swaps;        // sample numbers without notes, changing, on a channel
};
bool mod_read_patterns(Song* song, ByteReader* r, int32_t file_patterns, int32_t file_channels,
                       const ModKind& kind, ModPatternScan* scan);
// Whether the song's Fxx of 32 and more are speeds (the vertical blank's
// timing) rather than tempos: a pass of ten minutes or more at the tempos
// that reading them as speeds shortens.
bool mod_timed_by_vertical_blank(const Song* song);
// Soundtracker's effects into ProTracker's, once the patterns are read.
void mod_convert_soundtracker_effects(Song* song);
