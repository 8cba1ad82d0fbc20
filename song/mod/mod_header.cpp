// Telling a MOD image from anything else: the 31-sample signatures and the
// trackers they name, the test of a signature-less Soundtracker header, and
// the notes of the periods the patterns hold. The MOD loader calls these.
#include <cstring>

#include "song/mod/mod_format.h"
#include "stream/byte_order.h"

namespace {

bool is(const uint8_t magic[4], const char* text) { return std::memcmp(magic, text, 4) == 0; }
bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Characters a name of a tracker's own writing never holds.
int32_t unprintable(const uint8_t* text, int32_t n) {
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k)
        if ((text[k] != 0 && text[k] < ' ') || text[k] > 126) ++count;
    return count;
}

}  // namespace

bool mod_signature_kind(const uint8_t magic[4], ModKind* kind) {
    ModKind k{};
    k.channels = 4;
    k.samples = 31;
    if (is(magic, "M.K.") || is(magic, "M!K!")) {
        // M!K! is what ProTracker writes for more than 64 patterns.
        k.protracker = true;
        k.tracker = "ProTracker";
    } else if (is(magic, "M&K!") || is(magic, "N.T.") || is(magic, "FEST")) {
        k.tracker = "NoiseTracker";
    } else if (is(magic, "FLT4") || is(magic, "FLT8")) {
        k.channels = magic[3] - '0';
        k.flt8 = k.channels == 8;
        k.startrekker = true;
        k.tracker = "StarTrekker";
    } else if (is(magic, "OKTA") || is(magic, "OCTA")) {
        k.channels = 8;
        k.tracker = "Oktalyzer";
    } else if (is(magic, "CD81") || is(magic, "CD61")) {
        k.channels = magic[2] - '0';
        k.tracker = "Octalyser";
    } else if (magic[0] >= '1' && magic[0] <= '9' && std::memcmp(magic + 1, "CHN", 3) == 0) {
        k.channels = magic[0] - '0';
        k.multichannel = true;
        k.tracker = "Fast Tracker";
    } else if (magic[0] >= '1' && magic[0] <= '9' && digit(magic[1]) &&
               (std::memcmp(magic + 2, "CH", 2) == 0 || std::memcmp(magic + 2, "CN", 2) == 0)) {
        // FastTracker 2 writes xxCH; TakeTracker xxCN.
        k.channels = (magic[0] - '0') * 10 + (magic[1] - '0');
        k.multichannel = true;
        k.tracker = magic[3] == 'N' ? "TakeTracker" : "Fast Tracker";
    } else if (std::memcmp(magic, "TDZ", 3) == 0 && magic[3] >= '1' && magic[3] <= '9') {
        k.channels = magic[3] - '0';
        k.tracker = "TakeTracker";
    } else {
        return false;
    }
    if (k.channels > MAX_CHANNELS) k.channels = 0;
    *kind = k;
    return true;
}

int32_t mod_invalid_header_bytes(const uint8_t* header) {
    int32_t invalid = 0;
    for (int32_t s = 0; s < 31; ++s) {
        const uint8_t* h = header + MOD_TITLE_BYTES + s * MOD_SAMPLE_HEADER_BYTES;
        if (h[25] > 64) ++invalid;
        if (h[24] > 15) ++invalid;
        if (be16_at(h + 26) > be16_at(h + 22) * 2) ++invalid;
    }
    return invalid;
}

bool mod_m15_header_valid(const uint8_t* header, int64_t image_size) {
    if (image_size < MOD_M15_HEADER_BYTES) return false;
    // Soundtracker modules in the wild have a few stray characters in their
    // names; many are a sign of something else.
    int32_t invalid = unprintable(header, MOD_TITLE_BYTES);
    if (invalid > 5) return false;
    uint32_t total_words = 0;
    uint8_t all_volumes = 0;
    for (int32_t s = 0; s < 15; ++s) {
        const uint8_t* h = header + MOD_TITLE_BYTES + s * MOD_SAMPLE_HEADER_BYTES;
        invalid += unprintable(h, 22);
        const uint32_t words = be16_at(h + 22);
        if (invalid > 48 || h[25] > 64 || h[24] != 0 || words > 32768) return false;
        total_words += words;
        all_volumes |= h[25];
    }
    // No sound at all: a block of zeros or other binary data.
    if (total_words == 0 || all_volumes == 0) return false;
    const uint8_t* song = header + MOD_TITLE_BYTES + 15 * MOD_SAMPLE_HEADER_BYTES;
    const uint32_t orders = song[0];
    const uint32_t tempo = song[1];
    // Soundtracker's tempo byte goes up to 220, and it saves at least one
    // order (a 31-sample header that lost its signature has a 0 there, in
    // its 16th sample's name).
    if (orders == 0 || orders > MOD_ORDER_ENTRIES || tempo > 220) return false;
    uint32_t patterns = 0;
    for (int32_t k = 0; k < MOD_ORDER_ENTRIES; ++k) {
        const uint8_t p = song[2 + k];
        if (p > 63) return false;  // Soundtracker has 64 patterns
        if (p + 1u > patterns) patterns = p + 1u;
    }
    // The file must hold most of what the header names; rips often lose a
    // little at the end, so 64 KB may be missing.
    const int64_t named = int64_t(patterns) * MOD_ROWS * 4 * MOD_CELL_BYTES + int64_t(total_words) * 2;
    return image_size - MOD_M15_HEADER_BYTES + 65536 >= named;
}

uint8_t mod_note_of_period(uint32_t period) {
    if (period == 0) return 0;
    for (int32_t i = 0; i < 72; ++i) {
        if (period < MOD_NOTE_PERIODS[i]) continue;
        // Between two notes: the nearer, the lower one on a tie.
        if (period != MOD_NOTE_PERIODS[i] && i > 0 && MOD_NOTE_PERIODS[i - 1] - period < period - MOD_NOTE_PERIODS[i])
            return uint8_t(MOD_FIRST_TABLE_NOTE + i - 1);
        return uint8_t(MOD_FIRST_TABLE_NOTE + i);
    }
    return MOD_FIRST_TABLE_NOTE + 71;
}
