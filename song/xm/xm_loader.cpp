// Reads an Extended Module image into a Song.
//
// The loader is the program's front door for files from anywhere, so besides
// reading what the player uses it bounds everything by the image: counts are
// limited, sample lengths never exceed the bytes that are left, and decoding
// stops when the stream runs dry. README's "Input limits" lists each rule.
//
// One reader serves two sets of rules, chosen when it is compiled so that a
// program carries only the code of the rules it loads with: the song
// interface's (FastTracker 2.0x's own layout, as the interface describes it)
// and the compatible ones, which also read what older FastTracker 2 versions
// and other trackers wrote (README, "Loading").
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/alloc.h"
#include "base/config.h"
#include "song/song.h"
#include "song/xm/xm_limits.h"
#include "stream/byte_order.h"

// Multi-byte fields are little-endian in the file, as in memory on the hosts
// this builds for, so they are read straight into values and records.
static_assert(std::endian::native == std::endian::little);

namespace {

using Reader = ByteReader;

enum LoadRules { LOAD_STRICT, LOAD_COMPATIBLE };

// FastTracker 2.02 and 2.03 saved the instruments (headers and sample
// headers) before the patterns and all sample data after them; 2.02 also
// kept a pattern's row count, less one, in one byte.
constexpr uint16_t XM_VERSION_102 = 0x0102;
constexpr uint16_t XM_VERSION_103 = 0x0103;
bool old_layout(const Song* song) {
    return song->version == XM_VERSION_102 || song->version == XM_VERSION_103;
}

uint32_t read_u8(Reader* r) { return reader_u8(r); }
// Reads into a zeroed value, so that a short read leaves zeros, as it leaves
// the freshly allocated records zero.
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

// Counts as the file has them, where the song keeps fewer.
struct FileCounts {
    uint32_t channels;
    uint32_t instruments;
};

// Reads the header after the signature into the zero-filled song.
template <LoadRules rules>
XmrLoadError read_header(Song* song, Reader* r, FileCounts* file) {
    // The title, the byte after it (overwritten by the terminator) and the
    // tracker's name, whose terminator the zero-filled song holds already.
    static_assert(offsetof(Song, tracker) == offsetof(Song, title) + sizeof Song::title);
    reader_read(r, bytes_at(song, offsetof(Song, title)), 41);
    song->title[20] = 0;
    reader_read(r, &song->version, 2);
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
    file->channels = uint16_t(song->num_channels);
    file->instruments = uint16_t(song->num_instruments);
    if constexpr (rules == LOAD_COMPATIBLE) {
        // FastTracker 2 plays an empty order list as order 0, and the first
        // 32 of more channels (OpenMPT writes up to 127).
        if (song->song_length == 0) song->song_length = 1;
        if (file->channels > MAX_CHANNELS) song->num_channels = MAX_CHANNELS;
    }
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
    // XM's key-off, written 97 (or 255, which the players read alike), is
    // the records' key-off event.
    if (cell[CELL_NOTE] == XM_NOTE_KEY_OFF) cell[CELL_NOTE] = NOTE_KEY_OFF;
}

template <LoadRules rules>
bool read_patterns(Song* song, Reader* r, uint32_t file_patterns, uint32_t file_channels) {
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
            if constexpr (rules == LOAD_STRICT) {
                reader_skip(r, 5);  // header length, always taken as 9 bytes, and packing type
                const uint32_t rows_and_size = read_u32(r);
                file_rows = rows_and_size & 0xFFFF;
                packed_size = rows_and_size >> 16;
            } else {
                // A longer header than the fields has more after them.
                const uint32_t header_length = read_u32(r);
                reader_skip(r, 1);  // packing type
                uint32_t fields = 9;
                if (song->version == XM_VERSION_102) {
                    fields = 8;
                    file_rows = read_u8(r) + 1;
                } else {
                    file_rows = reader_le16(r);
                }
                packed_size = reader_le16(r);
                if (header_length > fields) reader_skip(r, header_length - fields);
            }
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
        uint8_t scratch[CELL_BYTES] = {};
        if constexpr (rules == LOAD_STRICT) {
            const uint32_t cells = file_rows * channels;
            const uint32_t kept = rows * channels;
            for (uint32_t c = 0; c < cells && reader_left(r) != 0; ++c)
                decode_cell(r, c < kept ? pat.cells + size_t(c) * CELL_BYTES : scratch);
        } else {
            // Channels beyond the kept ones go to the scratch cell as well.
            for (uint32_t row = 0; row < file_rows && reader_left(r) != 0; ++row)
                for (uint32_t c = 0; c < file_channels && reader_left(r) != 0; ++c)
                    decode_cell(r, row < rows && c < channels
                                       ? pat.cells + (size_t(row) * channels + c) * CELL_BYTES
                                       : scratch);
        }
    }
    return true;
}

// ModPlug marks its 4-bit ADPCM samples in the header's reserved byte.
constexpr uint8_t RESERVED_ADPCM = 0xAD;
constexpr uint8_t TYPE_16BIT = 16;
constexpr uint8_t TYPE_STEREO = 32;

// Reads one 40-byte sample header into a zero-filled Sample and fixes up
// its loop.
template <LoadRules rules>
void read_sample_header(Reader* f, Sample* s) {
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
    uint32_t reserved = 0;
    if constexpr (rules == LOAD_STRICT) {
        reader_skip(f, 23);  // reserved byte and name
    } else {
        reserved = read_u8(f);
        reader_skip(f, 22);  // name
    }
    const uint32_t type = s->loop_mode;
    uint8_t loop_mode = LOOP_NONE;
    if (type & 1) loop_mode = LOOP_FORWARD;
    if (type & 2) loop_mode = LOOP_PINGPONG;
    s->bits = 8;
    s->file_bytes = s->length;
    if (type & TYPE_16BIT) {
        s->bits = 16;
        s->length /= 2;
        s->loop_start /= 2;
        s->loop_length /= 2;
    }
    if constexpr (rules == LOAD_COMPATIBLE) {
        // The lengths and the loop count the frames of both channels.
        if (type & TYPE_STEREO) {
            s->coding = SAMPLE_CODING_STEREO;
            s->length /= 2;
            s->loop_start /= 2;
            s->loop_length /= 2;
        } else if (reserved == RESERVED_ADPCM && !(type & TYPE_16BIT)) {
            // A table of 16 deltas, then one 4-bit index a frame.
            s->coding = SAMPLE_CODING_ADPCM;
            s->file_bytes = 16 + s->length / 2 + (s->length & 1);
        }
    }
    // A loop of no length is no loop; limit_sample, which every sample goes
    // through, gives a sample without one its whole length as the loop.
    if (s->loop_length == 0) loop_mode = LOOP_NONE;
    s->loop_mode = loop_mode;
}

// The bytes a sample's first `frames` frames take in the file.
uint64_t coded_bytes(const Sample* s, uint64_t frames) {
    const uint32_t frame_shift = s->bits / 16;  // 1 for 16-bit frames, 0 for 8-bit ones
    if (s->coding == SAMPLE_CODING_ADPCM) return 16 + (frames + 1) / 2;
    if (s->coding == SAMPLE_CODING_STEREO) return frames << (frame_shift + 1);
    return frames << frame_shift;
}

// Keeps a sample inside the bytes that the image still holds for it and its
// loop inside the sample, so every guard frame and every mixed frame lies in
// the sample's storage.
template <LoadRules rules>
void limit_sample(Sample* s, int64_t available_bytes) {
    // 1 for 16-bit frames, 0 for 8-bit ones; available_bytes is never negative.
    const uint32_t frame_shift = s->bits / 16;
    int64_t max_frames = available_bytes >> frame_shift;
    if constexpr (rules == LOAD_COMPATIBLE) {
        if (s->coding == SAMPLE_CODING_ADPCM) max_frames = available_bytes > 16 ? (available_bytes - 16) * 2 : 0;
        if (s->coding == SAMPLE_CODING_STEREO) max_frames = available_bytes >> (frame_shift + 1);
    }
    if (max_frames > XM_MAX_SAMPLE_FRAMES) max_frames = XM_MAX_SAMPLE_FRAMES;
    if (int64_t(s->length) > max_frames) {
        s->length = uint32_t(max_frames);
        if constexpr (rules == LOAD_STRICT) s->file_bytes = s->length << frame_shift;
        else s->file_bytes = uint32_t(coded_bytes(s, s->length));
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

// Decodes an ADPCM or stereo sample, whose coded bytes outgrow the frames'
// storage, from a buffer of its own. False when that does not fit in memory.
bool read_coded_sample(Reader* f, Sample* s) {
    const uint32_t bytes = uint32_t(coded_bytes(s, s->length));
    auto* coded = static_cast<uint8_t*>(mem_try_alloc(bytes));
    if (!coded) return false;
    reader_read(f, coded, int32_t(bytes));
    int16_t* frames = s->data;
    const uint32_t n = s->length;
    if (s->coding == SAMPLE_CODING_ADPCM) {
        // Each byte holds two frames' indices into the table, the low
        // nibble first; the deltas add up in 8 bits.
        const uint8_t* indices = coded + 16;
        uint8_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t index = (indices[k / 2] >> (k & 1 ? 4 : 0)) & 15;
            sum = uint8_t(sum + coded[index]);
            frames[k] = int16_t(int8_t(sum) * 256);
        }
    } else if (s->bits == 8) {
        // Each channel is delta-coded on its own; the frame is their mean,
        // rounded down, at 16-bit resolution.
        uint8_t left = 0, right = 0;
        for (uint32_t k = 0; k < n; ++k) {
            left = uint8_t(left + coded[k]);
            right = uint8_t(right + coded[n + k]);
            frames[k] = int16_t((int8_t(left) * 256 + int8_t(right) * 256) >> 1);
        }
    } else {
        uint16_t left = 0, right = 0;
        for (uint32_t k = 0; k < n; ++k) {
            left = uint16_t(left + le16_at(coded + 2 * k));
            right = uint16_t(right + le16_at(coded + 2 * (n + k)));
            frames[k] = int16_t((int16_t(left) + int16_t(right)) >> 1);
        }
    }
    mem_free(coded);
    reader_skip(f, int64_t(s->file_bytes) - bytes);  // a stray byte past the last whole frame
    s->bits = 16;
    return true;
}

void write_guard_frame(Sample* s) {
    const uint32_t end = s->loop_start + s->loop_length;
    if (s->loop_mode != LOOP_NONE)
        s->data[end] = s->data[s->loop_mode == LOOP_PINGPONG ? end - 1 : s->loop_start];
}

// Reads a sample's frames straight into its storage: 8-bit bytes are widened
// in place from the last one down (byte k sits at or below frame k's bytes);
// 16-bit frames arrive as they are kept.
template <LoadRules rules>
bool read_sample_data(Reader* f, Sample* s, SampleLoader sample_loader, int32_t ins, int32_t slot) {
    if constexpr (rules == LOAD_COMPATIBLE) {
        // Also the table of an ADPCM sample without frames, or a stray byte.
        if (s->length == 0) {
            reader_skip(f, s->file_bytes);
            return true;
        }
        if (s->coding != SAMPLE_CODING_DELTA) {
            if (!read_coded_sample(f, s)) return false;
            write_guard_frame(s);
            return true;
        }
    }
    if (s->length == 0) return true;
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
    reader_skip(f, s->file_bytes - byte_count);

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
    write_guard_frame(s);
    return true;
}

// The fields of an instrument with samples after the sample count, from the
// keymap to the fadeout, as the file lays them out: one copy fills them.
// What they are read from differs between the rules.
struct XmInstrumentFields {
    uint8_t keymap[KEYMAP_NOTES];
    EnvPoint vol_env[XM_ENV_POINTS];
    EnvPoint pan_env[XM_ENV_POINTS];
    uint8_t vol_points, pan_points;
    uint8_t vol_sustain, vol_loop_start, vol_loop_end;
    uint8_t pan_sustain, pan_loop_start, pan_loop_end;
    uint8_t vol_type, pan_type;
    uint8_t vib_type, vib_sweep, vib_depth, vib_rate;
    uint16_t fadeout;
};
static_assert(sizeof(EnvPoint) == 4);
constexpr int SAMPLED_FIELD_BYTES = KEYMAP_NOTES + 112;
static_assert(offsetof(XmInstrumentFields, pan_points) == offsetof(XmInstrumentFields, vol_points) + 1 &&
              offsetof(XmInstrumentFields, pan_sustain) == offsetof(XmInstrumentFields, vol_sustain) + 3 &&
              offsetof(XmInstrumentFields, pan_type) == offsetof(XmInstrumentFields, vol_type) + 1);
static_assert(offsetof(XmInstrumentFields, vol_env) == KEYMAP_NOTES &&
              offsetof(XmInstrumentFields, pan_env) == KEYMAP_NOTES + 48 &&
              offsetof(XmInstrumentFields, vol_points) == KEYMAP_NOTES + 96 &&
              offsetof(XmInstrumentFields, vib_rate) == KEYMAP_NOTES + 109 &&
              offsetof(XmInstrumentFields, fadeout) == KEYMAP_NOTES + 110 &&
              sizeof(XmInstrumentFields) == SAMPLED_FIELD_BYTES);

// XM's envelopes: 12 points each (a larger count is read as 12), one
// sustain point, which is a sustain loop of one point. The file keeps the
// volume envelope's fields and the panning envelope's side by side.
void read_envelopes(Instrument* ins, const XmInstrumentFields& f) {
    for (int32_t k = 0; k < 2; ++k) {
        Envelope& e = k == 0 ? ins->volume_envelope : ins->pan_envelope;
        std::memcpy(e.points, k == 0 ? f.vol_env : f.pan_env, sizeof f.vol_env);
        const uint8_t count = (&f.vol_points)[k];
        e.count = count < XM_ENV_POINTS ? count : XM_ENV_POINTS;
        e.flags = (&f.vol_type)[k];
        const uint8_t* sustain_and_loop = &f.vol_sustain + 3 * k;
        e.sustain_start = e.sustain_end = sustain_and_loop[0];
        e.loop_start = sustain_and_loop[1];
        e.loop_end = sustain_and_loop[2];
    }
}

// The instrument's records from the file's fields, once its samples are in
// the pool. Each note maps to itself and to the sample FastTracker 2 reads
// for it: the keymap's slot, of which it keeps the low bits. The notes
// above the keymap's 96 play none.
void finish_instrument(Instrument* ins, const XmInstrumentFields& f) {
    std::memcpy(ins->xm_keymap, f.keymap, sizeof f.keymap);
    const uint8_t mask = keymap_slot_mask(ins->num_samples);
    for (int32_t n = 0; n < NOTE_MAP_NOTES; ++n) {
        NoteMapEntry& entry = ins->note_map[n];
        entry.note = uint8_t(n + 1);
        entry.sample = NO_SAMPLE;
        if (n >= KEYMAP_NOTES) continue;
        const int32_t slot = f.keymap[n] & mask;
        if (slot < ins->num_samples) entry.sample = uint16_t(ins->first_sample + slot + 1);
    }
    read_envelopes(ins, f);
    ins->vib_type = f.vib_type;
    ins->vib_sweep = f.vib_sweep;
    ins->vib_depth = f.vib_depth;
    ins->vib_rate = f.vib_rate;
    ins->fadeout = uint16_t(f.fadeout * 2);
}

// The song interface's instrument header: the fields are read in order
// whatever the header size says, and the sample headers start at its end,
// never before the fields read. Returns the sample count.
uint32_t read_strict_instrument_header(Reader* r, XmInstrumentFields* fields) {
    const int64_t start = reader_tell(r);
    uint32_t header_size = read_u32(r);
    reader_skip(r, 23);
    // The sample count and the first half of the sample header size, which
    // the fields after the count step over.
    const uint32_t count = read_u32(r) & 0xFFFF;
    if (count > MAX_SAMPLES_PER_INSTRUMENT) return count;
    const uint32_t min_size = count == 0 ? XM_MIN_INSTRUMENT_HEADER : XM_MIN_SAMPLED_INSTRUMENT_HEADER;
    if (header_size < min_size) header_size = min_size;
    if (count != 0) {
        reader_skip(r, 2);  // rest of the sample header size: always taken as 40 bytes
        // One read, which leaves zeros where the file ends.
        reader_read(r, fields, SAMPLED_FIELD_BYTES);
    }
    reader_seek(r, start + header_size);
    return count;
}

// The instrument header as FastTracker 2 reads it: what lies beyond the
// header size is zero (trackers write short headers for instruments without
// samples, and some for instruments with them); a size of 0 means the full
// 263 bytes. Returns the sample count.
uint32_t read_compatible_instrument_header(Reader* r, XmInstrumentFields* fields) {
    const int64_t start = reader_tell(r);
    uint32_t header_size = read_u32(r);
    if (header_size == 0) header_size = XM_FULL_INSTRUMENT_HEADER;
    if (header_size < 4) header_size = 4;  // the size field itself is read
    uint8_t header[XM_FULL_INSTRUMENT_HEADER] = {};
    const uint32_t kept = header_size < XM_FULL_INSTRUMENT_HEADER ? header_size : XM_FULL_INSTRUMENT_HEADER;
    reader_read(r, header + 4, int32_t(kept - 4));
    const uint32_t count = le16_at(header + 27);
    if (count != 0 && count <= INSTRUMENT_SAMPLE_SLOTS) std::memcpy(fields, header + 33, SAMPLED_FIELD_BYTES);
    reader_seek(r, start + header_size);
    return count;
}

// Reads an instrument's header and its sample headers. Each sample goes into
// the song's pool, and into the instrument's count, as soon as it exists, so
// a refusal half-way leaves nothing that release would miss. An instrument
// the song does not keep (ins null) has its headers read and passed over.
template <LoadRules rules>
XmrLoadError read_instrument_header(Reader* r, Song* song, Instrument* ins) {
    XmInstrumentFields fields = {};
    uint32_t count;
    if constexpr (rules == LOAD_STRICT) {
        count = read_strict_instrument_header(r, &fields);
        if (count > MAX_SAMPLES_PER_INSTRUMENT) return XMR_LOAD_TOO_MANY_SAMPLES;
    } else {
        count = read_compatible_instrument_header(r, &fields);
        if (count > INSTRUMENT_SAMPLE_SLOTS) return XMR_LOAD_MORE_THAN_32_SAMPLES;
    }
    if (ins) ins->first_sample = song->num_samples;
    for (uint32_t j = 0; j < count; ++j) {
        Sample passed_over = {};
        Sample* s = ins ? song_add_sample(song) : &passed_over;
        if (!s) return XMR_LOAD_OUT_OF_MEMORY;  // never: the pool has room for every slot
        read_sample_header<rules>(r, s);
        if (ins) ++ins->num_samples;  // from 0 in the zero-filled instrument
    }
    if (ins) finish_instrument(ins, fields);
    return XMR_LOAD_OK;
}

// Reads the sample data of an instrument whose headers are read, from where
// the reader stands.
template <LoadRules rules>
XmrLoadError read_instrument_samples(Reader* r, Song* song, const Instrument* ins, SampleLoader sample_loader,
                                     int32_t i) {
    Sample* samples = song->samples + ins->first_sample;
    int64_t available = reader_left(r);
    for (int32_t j = 0; j < ins->num_samples; ++j) {
        Sample* s = &samples[j];
        limit_sample<rules>(s, available);
        available -= s->file_bytes;
        if (available < 0) available = 0;
        if (s->length) {
            s->data = song_sample_storage_alloc(s->length);
            if (!s->data) return XMR_LOAD_OUT_OF_MEMORY;
        }
    }
    for (int32_t j = 0; j < ins->num_samples; ++j)
        if (!read_sample_data<rules>(r, &samples[j], sample_loader, i, j)) return XMR_LOAD_OUT_OF_MEMORY;
    return XMR_LOAD_OK;
}

// OpenMPT stores what XM has no place for in chunks after the last sample,
// each named by four letters.
bool at_extension_chunk(Reader* r) {
    char id[4] = {};
    reader_read(r, id, 4);
    static const char known[][5] = {"text", "MIDI", "PNAM", "CNAM", "CHFX", "XTPM", "STPM"};
    for (const char* name : known)
        if (std::memcmp(id, name, 4) == 0) return true;
    return id[0] == 'F' && id[1] == 'X';  // a plugin's chunk, FX00 and on
}

// Whether the image starts with XM's text. The reader stands at the start of
// the image; past its end it reads zeros, which the text does not hold.
bool signature_read(Reader* r) {
    // Aligned as a byte; GCC would pad a text this long to 16.
    alignas(1) static const char signature[] = "Extended Module: ";
    for (int k = 0; k < 17; ++k)
        if (reader_u8(r) != uint8_t(signature[k])) return false;
    return true;
}

template <LoadRules rules>
XmrLoadError parse(Song* song, Reader* r, SampleLoader sample_loader) {
    // The reader is new, so it stands at the start of the image.
    if (!signature_read(r)) return XMR_LOAD_NOT_XM;
    song->default_global_volume = 64;
    for (SongChannel& channel : song->channels) channel = SongChannel{64, 128};

    FileCounts file = {};
    const XmrLoadError header = read_header<rules>(song, r, &file);
    if (header != XMR_LOAD_OK) return header;
    const uint32_t file_patterns = song->file_patterns;
    song->instruments = static_cast<Instrument*>(
        mem_try_alloc(uint64_t(song->num_instruments) * sizeof(Instrument)));
    if (!song->instruments) return XMR_LOAD_OUT_OF_MEMORY;
    // Room for every slot of every kept instrument: at most 128 x 32.
    if (!song_reserve_samples(song, int32_t(song->num_instruments) * INSTRUMENT_SAMPLE_SLOTS))
        return XMR_LOAD_OUT_OF_MEMORY;

    if constexpr (rules == LOAD_COMPATIBLE) {
        if (old_layout(song)) {
            // Every instrument's headers, the file's instruments beyond the
            // kept ones included (their data comes last, and is not read).
            for (uint32_t i = 0; i < file.instruments; ++i) {
                const bool kept = i < uint32_t(song->num_instruments);
                const XmrLoadError e = read_instrument_header<rules>(r, song, kept ? &song->instruments[i] : nullptr);
                if (e != XMR_LOAD_OK) return e;
            }
            if (!read_patterns<rules>(song, r, file_patterns, file.channels)) return XMR_LOAD_OUT_OF_MEMORY;
            for (int32_t i = 0; i < song->num_instruments; ++i) {
                const XmrLoadError e = read_instrument_samples<rules>(r, song, &song->instruments[i], sample_loader, i);
                if (e != XMR_LOAD_OK) return e;
            }
            song->extension_chunks = at_extension_chunk(r);
            return XMR_LOAD_OK;
        }
    }
    if (!read_patterns<rules>(song, r, file_patterns, file.channels)) return XMR_LOAD_OUT_OF_MEMORY;
    for (int32_t i = 0; i < song->num_instruments; ++i) {
        Instrument* ins = &song->instruments[i];
        XmrLoadError e = read_instrument_header<rules>(r, song, ins);
        if (e == XMR_LOAD_OK) e = read_instrument_samples<rules>(r, song, ins, sample_loader, i);
        if (e != XMR_LOAD_OK) return e;
    }
    if constexpr (rules == LOAD_COMPATIBLE) song->extension_chunks = at_extension_chunk(r);
    return XMR_LOAD_OK;
}

}  // namespace

bool xm_recognised(Reader* r) { return signature_read(r); }

XmrLoadError xm_parse(Song* song, Reader* r, SampleLoader sample_loader) {
    return parse<LOAD_STRICT>(song, r, sample_loader);
}

XmrLoadError xm_parse_compatible(Song* song, Reader* r, SampleLoader sample_loader) {
    return parse<LOAD_COMPATIBLE>(song, r, sample_loader);
}
