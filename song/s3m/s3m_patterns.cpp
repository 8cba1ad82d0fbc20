// Unpacks Scream Tracker 3's patterns into 5-byte cells for s3m_loader.cpp:
// C-4 becomes note 49, ^^ a cut (NOTE_CUT), a volume v 0x10 + v, a command its letter's
// number (A 1 .. Z 26) with its parameter as it is.
#include "base/alloc.h"
#include "song/s3m/s3m_format.h"
#include "stream/byte_order.h"

namespace {

// A note byte: the octave in the high nibble, the semitone in the low one.
// Octaves 8 and 9, semitones past B and every other marker play nothing.
uint8_t cell_note(uint32_t b) {
    if (b == 254) return NOTE_CUT;
    const uint32_t octave = b >> 4, semitone = b & 15;
    if (octave > 7 || semitone > 11) return 0;
    return uint8_t(octave * 12 + semitone + 1);
}

}  // namespace

XmrLoadError s3m_read_pattern(const Song* song, ByteReader* r, Pattern* pattern, int64_t offset,
                              const bool channel_used[32]) {
    const uint32_t channels = uint32_t(song->num_channels);
    pattern->rows = S3M_ROWS;
    pattern->cells = static_cast<uint8_t*>(mem_try_alloc(uint64_t(S3M_ROWS) * channels * CELL_BYTES));
    if (!pattern->cells) return XMR_LOAD_OUT_OF_MEMORY;
    if (offset == 0) return XMR_LOAD_OK;
    if (offset + 2 > r->size) return XMR_LOAD_BAD_OFFSET;
    reader_seek(r, offset);
    // The packed length counts its own two bytes; the rows end the data as
    // Scream Tracker 3 reads it, but no pattern reads past its length.
    const uint32_t length = reader_le16(r);
    const int64_t end = offset + (length > 2 ? length : 2);
    uint8_t scratch[CELL_BYTES];
    for (int32_t row = 0; row < S3M_ROWS;) {
        if (reader_tell(r) >= end || reader_left(r) <= 0) break;
        const uint32_t what = reader_u8(r);
        if (what == 0) {
            ++row;
            continue;
        }
        const uint32_t c = what & 31;
        uint8_t* cell = c < channels && channel_used[c]
                            ? pattern->cells + (size_t(row) * channels + c) * CELL_BYTES
                            : scratch;
        if (what & 32) {
            cell[CELL_NOTE] = cell_note(reader_u8(r));
            const uint32_t instrument = reader_u8(r);
            cell[CELL_INSTRUMENT] = uint8_t(instrument <= XM_MAX_INSTRUMENT_NUMBER ? instrument : 0);
        }
        if (what & 64) {
            const uint32_t volume = reader_u8(r);
            // Scream Tracker 3 plays a volume above 64 as 64.
            cell[CELL_VOLUME] = uint8_t(0x10 + (volume > 64 ? 64 : volume));
        }
        if (what & 128) {
            const uint32_t command = reader_u8(r);
            cell[CELL_EFFECT] = uint8_t(command >= 1 && command <= 26 ? command : 0);
            cell[CELL_PARAM] = uint8_t(reader_u8(r));
        }
    }
    return XMR_LOAD_OK;
}
