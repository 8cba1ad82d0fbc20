// Reads an Extended Module image through the stream table into a Song.
//
// The loader is the program's front door for files from anywhere, so besides
// reading what the player uses it bounds everything by the image: counts are
// limited, sample lengths never exceed the bytes that are left, and decoding
// stops when the stream runs dry. README's "Input limits" lists each rule.
#include <cstring>

#include "frontend/helpers.h"
#include "sequencer/sequencer.h"
#include "song/song.h"
#include "song/xm_limits.h"
#include "stream/stream.h"

namespace {

// Reads into a zeroed value, so that a short read leaves zeros, as it leaves
// the freshly allocated records zero.
uint32_t read_u8(SongFile* f) {
    uint8_t b = 0;
    stream_read(&b, 1, f);
    return b;
}
uint32_t read_u16(SongFile* f) {
    uint8_t b[2] = {};
    stream_read(b, 2, f);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}
uint32_t read_u32(SongFile* f) {
    uint8_t b[4] = {};
    stream_read(b, 4, f);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

struct Reader {
    SongFile* file;
    int64_t image_size;
};

int64_t bytes_left(const Reader& r) {
    int64_t left = r.image_size - stream_tell(r.file);
    return left > 0 ? left : 0;
}

bool read_header(Song* song, Reader& r, uint32_t* file_patterns) {
    stream_seek(r.file, 60, STREAM_SEEK_SET);
    const uint32_t header_size = read_u32(r.file);
    song->song_length = int16_t(read_u16(r.file));
    song->restart_position = int16_t(read_u16(r.file));
    song->num_channels = int16_t(read_u16(r.file));
    *file_patterns = read_u16(r.file);
    song->num_instruments = int16_t(read_u16(r.file));
    song->flags = uint16_t(read_u16(r.file));
    song->default_speed = int16_t(read_u16(r.file));
    song->default_bpm = int16_t(read_u16(r.file));
    stream_read(song->order_table, 256, r.file);

    if (uint64_t(60) + header_size > uint64_t(r.image_size)) return false;
    if (song->num_channels < 1 || song->num_channels > XM_MAX_CHANNELS) return false;
    if (song->song_length < 1) return false;
    if (song->default_bpm < 1) return false;
    if (*file_patterns > XM_MAX_PATTERNS) return false;
    if (song->num_instruments < 0) return false;
    if (song->song_length > 256) song->song_length = 256;
    if (song->restart_position < 0 || song->restart_position >= song->song_length)
        song->restart_position = 0;
    if (song->num_instruments > XM_MAX_INSTRUMENTS) song->num_instruments = XM_MAX_INSTRUMENTS;

    stream_seek(r.file, int32_t(60 + header_size), STREAM_SEEK_SET);
    return true;
}

void decode_cell(SongFile* f, uint8_t* cell) {
    uint8_t b = uint8_t(read_u8(f));
    if (b & 0x80) {
        for (int field = 0; field < CELL_BYTES; ++field)
            if (b & (1u << field)) cell[field] = uint8_t(read_u8(f));
    } else {
        cell[CELL_NOTE] = b;
        stream_read(cell + 1, 4, f);
    }
    if (cell[CELL_NOTE] == 97) cell[CELL_NOTE] = NOTE_KEY_OFF;
    if (cell[CELL_INSTRUMENT] > 128) cell[CELL_INSTRUMENT] = 0;
}

void read_patterns(Song* song, Reader& r, uint32_t file_patterns) {
    int32_t used = 0;
    for (int i = 0; i < song->song_length; ++i)
        if (song->order_table[i] >= used) used = song->order_table[i] + 1;
    song->patterns_used = used;
    song->num_patterns = int32_t(file_patterns) > used ? int32_t(file_patterns) : used;
    song->patterns = static_cast<Pattern*>(mem_alloc(uint32_t(song->num_patterns) * sizeof(Pattern)));

    const uint32_t channels = uint32_t(song->num_channels);
    for (uint32_t p = 0; p < file_patterns; ++p) {
        Pattern& pat = song->patterns[p];
        read_u32(r.file);  // header length: always taken as 9 bytes
        read_u8(r.file);   // packing type
        const uint32_t file_rows = read_u16(r.file);
        const uint32_t packed_size = read_u16(r.file);
        uint32_t rows = file_rows;
        if (rows < 1) rows = 1;
        if (rows > XM_MAX_ROWS) rows = XM_MAX_ROWS;
        pat.rows = int32_t(rows);
        pat.cells = static_cast<uint8_t*>(mem_alloc(rows * channels * CELL_BYTES));
        if (packed_size == 0) continue;
        // Every cell of the file's rows is decoded so that the stream stays in
        // step; rows beyond the kept ones go to a scratch cell. A cell takes
        // at least one byte, so a stream that has run dry ends the pattern.
        const uint32_t cells = file_rows * channels;
        for (uint32_t c = 0; c < cells; ++c) {
            if (bytes_left(r) == 0) break;
            uint8_t scratch[CELL_BYTES] = {};
            uint8_t* cell = c < rows * channels ? pat.cells + size_t(c) * CELL_BYTES : scratch;
            decode_cell(r.file, cell);
        }
    }
    for (int32_t p = int32_t(file_patterns); p < used; ++p) {
        song->patterns[p].rows = 64;
        song->patterns[p].cells = static_cast<uint8_t*>(mem_alloc(channels * CELL_BYTES * 64));
    }
}

// Reads one 40-byte sample header into a new Sample and fixes up its loop.
Sample* read_sample_header(SongFile* f, uint32_t* file_bytes) {
    auto* s = static_cast<Sample*>(mem_alloc(sizeof(Sample)));
    s->length = read_u32(f);
    s->loop_start = read_u32(f);
    s->loop_length = read_u32(f);
    s->volume = uint8_t(read_u8(f));
    s->finetune = int8_t(read_u8(f));
    s->loop_mode = LOOP_NONE;
    s->bits = 8;
    const uint32_t type = read_u8(f);
    if (type & 1) s->loop_mode = LOOP_FORWARD;
    if (type & 2) s->loop_mode = LOOP_PINGPONG;
    if (type & 16) s->bits = 16;
    if (s->loop_mode == LOOP_NONE) {
        s->loop_start = 0;
        s->loop_length = s->length;
    }
    *file_bytes = s->length;
    if (s->bits == 16) {
        s->length /= 2;
        s->loop_start /= 2;
        s->loop_length /= 2;
    }
    if (s->loop_length == 0) {
        s->loop_start = 0;
        s->loop_length = s->length;
        s->loop_mode = LOOP_NONE;
    }
    s->panning = int32_t(read_u8(f));
    s->relative_note = int8_t(read_u8(f));
    stream_seek(f, 23, STREAM_SEEK_CUR);
    return s;
}

// Keeps a sample inside the bytes that the image still holds for it and its
// loop inside the sample, so every guard frame and every mixed frame lies in
// the sample's storage.
void limit_sample(Sample* s, uint32_t* file_bytes, int64_t available_bytes) {
    const uint32_t bytes_per_frame = s->bits / 8;
    int64_t max_frames = available_bytes / bytes_per_frame;
    if (max_frames > XM_MAX_SAMPLE_FRAMES) max_frames = XM_MAX_SAMPLE_FRAMES;
    if (int64_t(s->length) > max_frames) {
        s->length = uint32_t(max_frames);
        *file_bytes = s->length * bytes_per_frame;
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

void read_sample_data(Song* song, SongFile* f, Sample* s, uint32_t file_bytes, int32_t ins,
                      int32_t slot) {
    if (s->length == 0) return;
    const uint32_t byte_count = s->bits * s->length / 8;
    // The buffer has the sample storage's layout so that 16-bit data can
    // become the sample's frames without a copy.
    int16_t* buffer = song_sample_storage_alloc(s->length);
    if (song->sample_loader) {
        song->sample_loader(buffer, int32_t(byte_count), s->bits, ins, slot);
        stream_seek(f, int32_t(byte_count), STREAM_SEEK_CUR);
    } else {
        stream_read(buffer, int32_t(byte_count), f);
    }
    // A 16-bit sample with an odd byte count: step over the stray byte so the
    // next sample starts where the file has it.
    if (file_bytes > byte_count) stream_seek(f, int32_t(file_bytes - byte_count), STREAM_SEEK_CUR);

    if (s->bits == 8) {
        // Each byte becomes the high byte of a frame of the sample's own block.
        const auto* bytes = reinterpret_cast<const int8_t*>(buffer);
        for (uint32_t k = 0; k < s->length; ++k) s->data[k] = int16_t(bytes[k] * 256);
        song_sample_storage_free(buffer);
        s->bits = 16;
    } else {
        // Little-endian file data: assemble each frame from its two bytes.
        auto* bytes = reinterpret_cast<uint8_t*>(buffer);
        for (uint32_t k = 0; k < s->length; ++k)
            buffer[k] = int16_t(uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8));
        song_sample_storage_free(s->data);
        s->data = buffer;
    }
    if (!song->sample_loader) {
        uint16_t sum = 0;
        for (uint32_t k = 0; k < s->length; ++k) {
            sum = uint16_t(sum + uint16_t(s->data[k]));
            s->data[k] = int16_t(sum);
        }
    }
    const uint32_t end = s->loop_start + s->loop_length;
    if (s->loop_mode == LOOP_PINGPONG) s->data[end] = s->data[end - 1];
    else if (s->loop_mode == LOOP_FORWARD) s->data[end] = s->data[s->loop_start];
}

bool read_instruments(Song* song, Reader& r) {
    song->instruments = static_cast<Instrument*>(
        mem_alloc(uint32_t(song->num_instruments) * sizeof(Instrument)));
    for (int32_t i = 0; i < song->num_instruments; ++i) {
        Instrument& ins = song->instruments[i];
        const int64_t start = stream_tell(r.file);
        uint32_t header_size = read_u32(r.file);
        stream_seek(r.file, 23, STREAM_SEEK_CUR);
        const uint32_t count = read_u16(r.file);
        if (count > MAX_SAMPLES_PER_INSTRUMENT) return false;
        ins.num_samples = int32_t(count);
        // A header shorter than the fields read would send the reader back
        // over bytes it has used; never let an instrument end before them.
        const uint32_t min_size = count == 0 ? XM_MIN_INSTRUMENT_HEADER : XM_MIN_SAMPLED_INSTRUMENT_HEADER;
        if (header_size < min_size) header_size = min_size;
        const int64_t end = start + header_size;
        const int32_t seek_to = end > r.image_size ? int32_t(r.image_size) : int32_t(end);
        if (count == 0) {
            for (Sample*& slot : ins.samples) slot = &empty_sample;
            stream_seek(r.file, seek_to, STREAM_SEEK_SET);
            continue;
        }
        read_u32(r.file);  // sample header size: always taken as 40 bytes
        stream_read(ins.note_sample, KEYMAP_NOTES, r.file);
        for (EnvPoint& p : ins.vol_env) { p.x = uint16_t(read_u16(r.file)); p.y = uint16_t(read_u16(r.file)); }
        for (EnvPoint& p : ins.pan_env) { p.x = uint16_t(read_u16(r.file)); p.y = uint16_t(read_u16(r.file)); }
        ins.vol_points = uint8_t(read_u8(r.file));
        ins.pan_points = uint8_t(read_u8(r.file));
        ins.vol_sustain = uint8_t(read_u8(r.file));
        ins.vol_loop_start = uint8_t(read_u8(r.file));
        ins.vol_loop_end = uint8_t(read_u8(r.file));
        ins.pan_sustain = uint8_t(read_u8(r.file));
        ins.pan_loop_start = uint8_t(read_u8(r.file));
        ins.pan_loop_end = uint8_t(read_u8(r.file));
        ins.vol_type = uint8_t(read_u8(r.file));
        ins.pan_type = uint8_t(read_u8(r.file));
        ins.vib_type = uint8_t(read_u8(r.file));
        ins.vib_sweep = uint8_t(read_u8(r.file));
        ins.vib_depth = uint8_t(read_u8(r.file));
        ins.vib_rate = uint8_t(read_u8(r.file));
        ins.fadeout = uint16_t(read_u16(r.file) * 2);
        if (ins.vol_points < 2) ins.vol_type = 0;
        if (ins.pan_points < 2) ins.pan_type = 0;
        stream_seek(r.file, seek_to, STREAM_SEEK_SET);

        uint32_t file_bytes[MAX_SAMPLES_PER_INSTRUMENT] = {};
        for (uint32_t j = 0; j < count; ++j)
            ins.samples[j] = read_sample_header(r.file, &file_bytes[j]);
        for (uint32_t j = count; j < MAX_SAMPLES_PER_INSTRUMENT; ++j) ins.samples[j] = &empty_sample;

        int64_t available = bytes_left(r);
        for (uint32_t j = 0; j < count; ++j) {
            Sample* s = ins.samples[j];
            limit_sample(s, &file_bytes[j], available);
            available -= file_bytes[j];
            if (available < 0) available = 0;
            if (s->length) s->data = song_sample_storage_alloc(s->length);
        }
        for (uint32_t j = 0; j < count; ++j)
            read_sample_data(song, r.file, ins.samples[j], file_bytes[j], i, int32_t(j));
    }
    return true;
}

}  // namespace

bool xm_parse(Song* song, SongFile* file) {
    static const char signature[] = "Extended Module: ";
    char head[17] = {};
    stream_seek(file, 0, STREAM_SEEK_SET);
    stream_read(head, 17, file);
    if (std::memcmp(head, signature, 17) != 0) return false;

    song->tick_handler = seq_tick;
    song->default_global_volume = 64;

    // The image's length bounds every count and length read from it.
    Reader r{file, 0};
    stream_seek(file, 0, STREAM_SEEK_END);
    r.image_size = stream_tell(file);

    uint32_t file_patterns = 0;
    if (!read_header(song, r, &file_patterns)) return false;
    read_patterns(song, r, file_patterns);
    if (song->num_instruments == 0) {
        song->instruments = static_cast<Instrument*>(mem_alloc(0));
        return true;
    }
    return read_instruments(song, r);
}
