// Reads an Extended Module image into a Song.
//
// The loader is the program's front door for files from anywhere, so besides
// reading what the player uses it bounds everything by the image: counts are
// limited, sample lengths never exceed the bytes that are left, and decoding
// stops when the stream runs dry. README's "Input limits" lists each rule.
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/alloc.h"
#include "base/config.h"
#include "song/song.h"
#include "song/xm_limits.h"

// Multi-byte fields are little-endian in the file, as in memory on the hosts
// this builds for, so they are read straight into values and records.
static_assert(std::endian::native == std::endian::little);

namespace {

// Reads into a zeroed value, so that a short read leaves zeros, as it leaves
// the freshly allocated records zero.
using Reader = ByteReader;

uint32_t read_u8(Reader* r) { return reader_u8(r); }
uint32_t read_u32(Reader* r) {
    uint32_t v = 0;
    reader_read(r, &v, 4);
    return v;
}

// A record's bytes from the field at offset on: where the file lays out
// several fields as the record does, one read fills them all.
template <typename Record>
uint8_t* bytes_at(Record* record, size_t offset) {
    return reinterpret_cast<uint8_t*>(record) + offset;
}

// Reads the header after the signature into the zero-filled song.
XmrLoadError read_header(Song* song, Reader* r) {
    // The title, the byte after it (overwritten by the terminator) and the
    // tracker's name, whose terminator the zero-filled song holds already.
    static_assert(offsetof(Song, tracker) == offsetof(Song, title) + sizeof Song::title);
    reader_read(r, bytes_at(song, offsetof(Song, title)), 41);
    song->title[20] = 0;
    reader_skip(r, 2);  // version
    const uint32_t header_size = read_u32(r);
    // The 16-bit fields and the order table lie in the file as in Song; a
    // short read leaves zeros.
    static_assert(offsetof(Song, restart_position) == offsetof(Song, song_length) + 2 &&
                  offsetof(Song, num_channels) == offsetof(Song, song_length) + 4 &&
                  offsetof(Song, file_patterns) == offsetof(Song, song_length) + 6 &&
                  offsetof(Song, flags) == offsetof(Song, num_instruments) + 2 &&
                  offsetof(Song, default_speed) == offsetof(Song, num_instruments) + 4 &&
                  offsetof(Song, default_bpm) == offsetof(Song, num_instruments) + 6 &&
                  offsetof(Song, order_table) == offsetof(Song, num_instruments) + 8);
    reader_read(r, bytes_at(song, offsetof(Song, song_length)), 8);
    reader_read(r, bytes_at(song, offsetof(Song, num_instruments)), 8 + sizeof song->order_table);

    if (uint64_t(60) + header_size > uint64_t(r->size)) return XMR_LOAD_HEADER_PAST_END;
    if (song->num_channels < 1 || song->num_channels > MAX_CHANNELS) return XMR_LOAD_BAD_CHANNELS;
    if (song->song_length < 1) return XMR_LOAD_NO_ORDERS;
    if (song->default_bpm < 1) return XMR_LOAD_BAD_TEMPO;
    if (song->file_patterns > XM_MAX_PATTERNS) return XMR_LOAD_TOO_MANY_PATTERNS;
    if (song->num_instruments < 0) return XMR_LOAD_BAD_INSTRUMENTS;
    if (song->song_length > 256) song->song_length = 256;
    // song_length is 1 .. 256 here, so a negative restart compares as too large.
    if (uint16_t(song->restart_position) >= uint16_t(song->song_length))
        song->restart_position = 0;
    if (song->num_instruments > XM_MAX_INSTRUMENTS) song->num_instruments = XM_MAX_INSTRUMENTS;

    reader_seek(r, int64_t(60) + header_size);
    return XMR_LOAD_OK;
}

void decode_cell(Reader* r, uint8_t* cell) {
    uint8_t b = uint8_t(read_u8(r));
    if (b & 0x80) {
        // Bit k says whether byte k of the cell follows; none past the last.
        uint8_t* field = cell;
        for (uint32_t present = b & 0x1F; present != 0; present >>= 1, ++field)
            if (present & 1) *field = uint8_t(read_u8(r));
    } else {
        cell[CELL_NOTE] = b;
        reader_read(r, cell + 1, 4);
    }
    if (cell[CELL_NOTE] == 97) cell[CELL_NOTE] = NOTE_KEY_OFF;
    if (cell[CELL_INSTRUMENT] > 128) cell[CELL_INSTRUMENT] = 0;
}

bool read_patterns(Song* song, Reader* r, uint32_t file_patterns) {
    int32_t used = 0;
    for (int i = 0; i < song->song_length; ++i)
        if (song->order_table[i] >= used) used = song->order_table[i] + 1;
    song->patterns_used = used;
    song->num_patterns = int32_t(file_patterns) > used ? int32_t(file_patterns) : used;
    song->patterns = static_cast<Pattern*>(mem_try_alloc(uint64_t(song->num_patterns) * sizeof(Pattern)));
    if (!song->patterns) return false;

    const uint32_t channels = uint32_t(song->num_channels);
    // Patterns that the orders use beyond the file's are empty, of 64 rows.
    for (uint32_t p = 0; p < uint32_t(song->num_patterns); ++p) {
        Pattern& pat = song->patterns[p];
        uint32_t file_rows = 64;
        uint32_t packed_size = 0;
        if (p < file_patterns) {
            reader_skip(r, 5);  // header length, always taken as 9 bytes, and packing type
            const uint32_t rows_and_size = read_u32(r);
            file_rows = rows_and_size & 0xFFFF;
            packed_size = rows_and_size >> 16;
        }
        uint32_t rows = file_rows;
        if (rows < 1) rows = 1;
        if (rows > XM_MAX_ROWS) rows = XM_MAX_ROWS;
        pat.rows = int32_t(rows);
        pat.cells = static_cast<uint8_t*>(mem_try_alloc(uint64_t(rows) * channels * CELL_BYTES));
        if (!pat.cells) return false;
        if (packed_size == 0) continue;
        // Every cell of the file's rows is decoded so that the stream stays in
        // step; rows beyond the kept ones go to a scratch cell. A cell takes
        // at least one byte, so a stream that has run dry ends the pattern.
        // The scratch cell's bytes are never used, whatever they hold.
        const uint32_t cells = file_rows * channels;
        const uint32_t kept = rows * channels;
        uint8_t scratch[CELL_BYTES] = {};
        for (uint32_t c = 0; c < cells && reader_left(r) != 0; ++c)
            decode_cell(r, c < kept ? pat.cells + size_t(c) * CELL_BYTES : scratch);
    }
    return true;
}

// Reads one 40-byte sample header into a new Sample and fixes up its loop.
Sample* read_sample_header(Reader* f, uint32_t* file_bytes) {
    auto* s = static_cast<Sample*>(mem_try_alloc(sizeof(Sample)));
    if (!s) return nullptr;
    // Length, loop start, loop length, volume, finetune, type, panning and
    // relative note lie in the file as in Sample, the type in loop_mode's
    // place.
    static_assert(offsetof(Sample, loop_start) == offsetof(Sample, length) + 4 &&
                  offsetof(Sample, loop_length) == offsetof(Sample, length) + 8 &&
                  offsetof(Sample, volume) == offsetof(Sample, length) + 12 &&
                  offsetof(Sample, finetune) == offsetof(Sample, length) + 13 &&
                  offsetof(Sample, loop_mode) == offsetof(Sample, length) + 14 &&
                  offsetof(Sample, panning) == offsetof(Sample, length) + 15 &&
                  offsetof(Sample, relative_note) == offsetof(Sample, length) + 16);
    reader_read(f, bytes_at(s, offsetof(Sample, length)), 17);
    reader_skip(f, 23);  // reserved byte and name
    const uint32_t type = s->loop_mode;
    uint8_t loop_mode = LOOP_NONE;
    if (type & 1) loop_mode = LOOP_FORWARD;
    if (type & 2) loop_mode = LOOP_PINGPONG;
    s->bits = 8;
    *file_bytes = s->length;
    if (type & 16) {
        s->bits = 16;
        s->length /= 2;
        s->loop_start /= 2;
        s->loop_length /= 2;
    }
    // A loop of no length is no loop; limit_sample, which every sample goes
    // through, gives a sample without one its whole length as the loop.
    if (s->loop_length == 0) loop_mode = LOOP_NONE;
    s->loop_mode = loop_mode;
    return s;
}

// Keeps a sample inside the bytes that the image still holds for it and its
// loop inside the sample, so every guard frame and every mixed frame lies in
// the sample's storage.
void limit_sample(Sample* s, uint32_t* file_bytes, int64_t available_bytes) {
    // 1 for 16-bit frames, 0 for 8-bit ones; available_bytes is never negative.
    const uint32_t frame_shift = s->bits / 16;
    int64_t max_frames = available_bytes >> frame_shift;
    if (max_frames > XM_MAX_SAMPLE_FRAMES) max_frames = XM_MAX_SAMPLE_FRAMES;
    if (int64_t(s->length) > max_frames) {
        s->length = uint32_t(max_frames);
        *file_bytes = s->length << frame_shift;
    }
    if (s->loop_mode == LOOP_NONE) {
        s->loop_start = 0;
        s->loop_length = s->length;
        return;
    }
    if (s->loop_start >= s->length) {
        s->loop_mode = LOOP_NONE;
        s->loop_start = 0;
        s->loop_length = s->length;
    } else if (s->loop_length > s->length - s->loop_start) {
        s->loop_length = s->length - s->loop_start;
    }
}

// Reads a sample's frames straight into its storage: 8-bit bytes are widened
// in place from the last one down (byte k sits at or below frame k's bytes);
// 16-bit frames arrive as they are kept.
void read_sample_data(Reader* f, Sample* s, uint32_t file_bytes, SampleLoader sample_loader,
                      int32_t ins, int32_t slot) {
    if (s->length == 0) return;
    const uint32_t byte_count = s->bits * s->length / 8;
    if (sample_loader) {
        sample_loader(s->data, int32_t(byte_count), s->bits, ins, slot);
        reader_skip(f, byte_count);
    } else {
        reader_read(f, s->data, int32_t(byte_count));
    }
    // A 16-bit sample with an odd byte count: step over the stray byte so the
    // next sample starts where the file has it. file_bytes is never below
    // byte_count, so otherwise this steps over nothing.
    reader_skip(f, file_bytes - byte_count);

    // 16-bit frames are in place already (see the byte order above).
    if (s->bits == 8) {
        // Each byte becomes the high byte of a frame.
        const auto* bytes = reinterpret_cast<const int8_t*>(s->data);
        for (uint32_t k = s->length; k-- > 0;) s->data[k] = int16_t(bytes[k] * 256);
        s->bits = 16;
    }
    if (!sample_loader) {
        uint16_t sum = 0;
        for (uint32_t k = 0; k < s->length; ++k) {
            sum = uint16_t(sum + uint16_t(s->data[k]));
            s->data[k] = int16_t(sum);
        }
    }
    const uint32_t end = s->loop_start + s->loop_length;
    if (s->loop_mode != LOOP_NONE)
        s->data[end] = s->data[s->loop_mode == LOOP_PINGPONG ? end - 1 : s->loop_start];
}

// The fields of an instrument header that only an instrument with samples
// has, after the sample count.
void read_sampled_instrument_fields(Reader* r, Instrument* ins) {
    reader_skip(r, 2);  // rest of the sample header size: always taken as 40 bytes
    // The keymap, both envelopes ((x, y) pairs, as in EnvPoint), the
    // fourteen single-byte fields from vol_points to vib_rate and the
    // fadeout lie in the file as in Instrument: one read, which leaves zeros
    // where the file ends.
    static_assert(sizeof(EnvPoint) == 4);
    constexpr size_t keymap = offsetof(Instrument, note_sample);
    static_assert(offsetof(Instrument, vol_env) == keymap + KEYMAP_NOTES &&
                  offsetof(Instrument, pan_env) == keymap + KEYMAP_NOTES + 48 &&
                  offsetof(Instrument, vol_points) == keymap + KEYMAP_NOTES + 96 &&
                  offsetof(Instrument, vib_rate) == keymap + KEYMAP_NOTES + 109 &&
                  offsetof(Instrument, fadeout) == keymap + KEYMAP_NOTES + 110);
    reader_read(r, bytes_at(ins, keymap), KEYMAP_NOTES + 112);
    ins->fadeout = uint16_t(ins->fadeout * 2);
    // An envelope of fewer than two points is off for the reduced set; its
    // flags move to the high nibble, where the complete set finds them.
    if (ins->vol_points < 2) ins->vol_type = uint8_t(ins->vol_type << 4);
    if (ins->pan_points < 2) ins->pan_type = uint8_t(ins->pan_type << 4);
}

XmrLoadError read_instruments(Song* song, Reader* r, SampleLoader sample_loader) {
    song->instruments = static_cast<Instrument*>(
        mem_try_alloc(uint64_t(song->num_instruments) * sizeof(Instrument)));
    if (!song->instruments) return XMR_LOAD_OUT_OF_MEMORY;
    for (int32_t i = 0; i < song->num_instruments; ++i) {
        Instrument& ins = song->instruments[i];
        const int64_t start = reader_tell(r);
        uint32_t header_size = read_u32(r);
        reader_skip(r, 23);
        // The sample count and the first half of the sample header size,
        // which the fields after the count step over.
        const uint32_t count = read_u32(r) & 0xFFFF;
        if (count > MAX_SAMPLES_PER_INSTRUMENT) return XMR_LOAD_TOO_MANY_SAMPLES;
        // A header shorter than the fields read would send the reader back
        // over bytes it has used; never let an instrument end before them.
        const uint32_t min_size = count == 0 ? XM_MIN_INSTRUMENT_HEADER : XM_MIN_SAMPLED_INSTRUMENT_HEADER;
        if (header_size < min_size) header_size = min_size;
        const int64_t end = start + header_size;
        for (const Sample*& slot : ins.samples) slot = &empty_sample;
        // Without samples the header ends before the keymap, and the loops
        // below have nothing to do.
        if (count != 0) read_sampled_instrument_fields(r, &ins);
        reader_seek(r, end);

        // Each sample goes into the instrument, and into its count, as soon
        // as it exists, so a refusal half-way leaves nothing that release
        // would miss. The loader made them, so it may still write them.
        // Only the first count entries of file_bytes are ever read, each
        // after it is set.
        uint32_t file_bytes[MAX_SAMPLES_PER_INSTRUMENT];
        for (uint32_t j = 0; j < count; ++j) {
            Sample* s = read_sample_header(r, &file_bytes[j]);
            if (!s) return XMR_LOAD_OUT_OF_MEMORY;
            ins.samples[j] = s;
            ++ins.num_samples;  // from 0 in the zero-filled instrument
        }
        const auto samples = [&ins](uint32_t j) { return const_cast<Sample*>(ins.samples[j]); };

        int64_t available = reader_left(r);
        for (uint32_t j = 0; j < count; ++j) {
            Sample* s = samples(j);
            limit_sample(s, &file_bytes[j], available);
            available -= file_bytes[j];
            if (available < 0) available = 0;
            if (s->length) {
                s->data = song_sample_storage_alloc(s->length);
                if (!s->data) return XMR_LOAD_OUT_OF_MEMORY;
            }
        }
        for (uint32_t j = 0; j < count; ++j)
            read_sample_data(r, samples(j), file_bytes[j], sample_loader, i, int32_t(j));
    }
    return XMR_LOAD_OK;
}

}  // namespace

XmrLoadError xm_parse(Song* song, Reader* r, SampleLoader sample_loader) {
    // Aligned as a byte; GCC would pad a text this long to 16.
    alignas(1) static const char signature[] = "Extended Module: ";
    // The reader is new, so it stands at the start of the image; past its end
    // it reads zeros, which the signature does not hold.
    for (int k = 0; k < 17; ++k)
        if (reader_u8(r) != uint8_t(signature[k])) return XMR_LOAD_NOT_XM;
    song->default_global_volume = 64;

    const XmrLoadError header = read_header(song, r);
    if (header != XMR_LOAD_OK) return header;
    if (!read_patterns(song, r, uint32_t(song->file_patterns))) return XMR_LOAD_OUT_OF_MEMORY;
    return read_instruments(song, r, sample_loader);
}
