// Test-side XM writer: builds module images byte by byte so that each fixture
// stands in the test that uses it, and serves them through the stream table.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "xmring.h"

namespace xmtest {

struct EnvPoint {
    uint16_t x = 0, y = 0;
};

struct Cell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct XmSample {
    uint32_t length = 0;       // in bytes, as stored in the file
    uint32_t loop_start = 0;   // bytes
    uint32_t loop_length = 0;  // bytes
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t type = 0;  // bit 0 forward, bit 1 ping-pong, bit 4 16-bit
    uint8_t panning = 128;
    int8_t relative_note = 0;
    uint8_t reserved = 0;  // 0xAD: ModPlug's ADPCM coding
    std::vector<uint8_t> data;  // the stored (delta-coded) bytes
};

struct XmInstrument {
    uint32_t header_size = 0;  // 0: 29 without samples, 263 with
    bool size_field_zero = false;  // writes 0 as the size (taken as 263 by trackers)
    int32_t declared_samples = -1;  // -1: samples.size()
    uint8_t note_sample[96] = {};
    EnvPoint vol_env[12] = {};
    EnvPoint pan_env[12] = {};
    uint8_t vol_points = 0, pan_points = 0, vol_sustain = 0, vol_loop_start = 0, vol_loop_end = 0;
    uint8_t pan_sustain = 0, pan_loop_start = 0, pan_loop_end = 0, vol_type = 0, pan_type = 0;
    uint8_t vib_type = 0, vib_sweep = 0, vib_depth = 0, vib_rate = 0;
    uint16_t fadeout = 0;
    std::vector<XmSample> samples;
};

struct XmPattern {
    uint16_t rows = 64;
    std::vector<uint8_t> packed;  // empty: packed size 0
    uint32_t header_length = 0;   // 0: the layout's own (9 bytes, 8 in XM 1.02)
};

struct XmSong {
    uint32_t header_size = 276;
    int16_t song_length = 1;
    int16_t restart_position = 0;
    int16_t num_channels = 4;
    int32_t declared_patterns = -1;  // -1: patterns.size()
    int32_t declared_instruments = -1;  // -1: instruments.size()
    uint16_t flags = 1;
    int16_t speed = 6;
    int16_t bpm = 125;
    uint8_t orders[256] = {};
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
    std::string title, tracker;  // up to 20 bytes each
    // 0x0104: patterns, then each instrument with its samples' data.
    // 0x0102 and 0x0103: all instrument and sample headers, the patterns,
    // then all sample data; 0x0102 stores a pattern's rows less one in a byte.
    uint16_t version = 0x0104;
    std::vector<uint8_t> trailer;  // bytes after the last sample's data
};

inline void put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); }
inline void put16(std::vector<uint8_t>& v, uint32_t x) { put8(v, x); put8(v, x >> 8); }
inline void put32(std::vector<uint8_t>& v, uint32_t x) { put16(v, x); put16(v, x >> 16); }

// Packs cells in full 5-byte form, or with a mask byte when a field is zero.
inline std::vector<uint8_t> pack_cells(const std::vector<Cell>& cells, bool always_mask = false) {
    std::vector<uint8_t> out;
    for (const Cell& c : cells) {
        bool full = !always_mask && c.note && c.note < 128 && c.instrument && c.volume && c.effect &&
                    c.param;
        if (full) {
            out.insert(out.end(), {c.note, c.instrument, c.volume, c.effect, c.param});
            continue;
        }
        uint8_t mask = 0x80 | (c.note ? 1 : 0) | (c.instrument ? 2 : 0) | (c.volume ? 4 : 0) |
                       (c.effect ? 8 : 0) | (c.param ? 16 : 0);
        out.push_back(mask);
        for (uint8_t f : {c.note, c.instrument, c.volume, c.effect, c.param})
            if (f) out.push_back(f);
    }
    return out;
}

// A grid of rows x channels cells, all empty, to be filled by the test.
struct Grid {
    int rows, channels;
    std::vector<Cell> cells;
    Grid(int r, int c) : rows(r), channels(c), cells(size_t(r) * c) {}
    Cell& at(int row, int channel) { return cells[size_t(row) * channels + channel]; }
    XmPattern pattern() const { return XmPattern{uint16_t(rows), pack_cells(cells, true)}; }
};

// Delta-codes plain 8-bit values as the file stores them.
inline std::vector<uint8_t> delta8(const std::vector<int8_t>& values) {
    std::vector<uint8_t> out;
    int8_t prev = 0;
    for (int8_t v : values) { out.push_back(uint8_t(v - prev)); prev = v; }
    return out;
}
inline std::vector<uint8_t> delta16(const std::vector<int16_t>& values) {
    std::vector<uint8_t> out;
    int16_t prev = 0;
    for (int16_t v : values) { put16(out, uint16_t(v - prev)); prev = v; }
    return out;
}

// An 8-bit sample from plain values; loop given in frames.
inline XmSample sample8(const std::vector<int8_t>& values, uint8_t loop_type = 0,
                        uint32_t loop_start = 0, uint32_t loop_length = 0) {
    XmSample s;
    s.data = delta8(values);
    s.length = uint32_t(values.size());
    s.loop_start = loop_start;
    s.loop_length = loop_length;
    s.type = loop_type;
    return s;
}
inline XmSample sample16(const std::vector<int16_t>& values, uint8_t loop_type = 0,
                         uint32_t loop_start = 0, uint32_t loop_length = 0) {
    XmSample s;
    s.data = delta16(values);
    s.length = uint32_t(values.size() * 2);
    s.loop_start = loop_start * 2;
    s.loop_length = loop_length * 2;
    s.type = uint8_t(loop_type | 16);
    return s;
}

// An instrument with one sample mapped to every note.
inline XmInstrument instrument_with(const XmSample& s) {
    XmInstrument ins;
    ins.samples.push_back(s);
    return ins;
}

inline std::vector<uint8_t> build(const XmSong& song) {
    std::vector<uint8_t> v;
    const char* sig = "Extended Module: ";
    v.insert(v.end(), sig, sig + 17);
    v.resize(60, 0);
    std::copy_n(song.title.begin(), std::min<size_t>(song.title.size(), 20), v.begin() + 17);
    v[37] = 0x1a;
    std::copy_n(song.tracker.begin(), std::min<size_t>(song.tracker.size(), 20), v.begin() + 38);
    put32(v, song.header_size);
    put16(v, uint16_t(song.song_length));
    put16(v, uint16_t(song.restart_position));
    put16(v, uint16_t(song.num_channels));
    put16(v, uint16_t(song.declared_patterns >= 0 ? song.declared_patterns : int(song.patterns.size())));
    put16(v, uint16_t(song.declared_instruments >= 0 ? song.declared_instruments
                                                     : int(song.instruments.size())));
    put16(v, song.flags);
    put16(v, uint16_t(song.speed));
    put16(v, uint16_t(song.bpm));
    v.insert(v.end(), song.orders, song.orders + 256);
    v.resize(60 + size_t(song.header_size), 0);
    v[58] = uint8_t(song.version);
    v[59] = uint8_t(song.version >> 8);
    const bool old_layout = song.version == 0x0102 || song.version == 0x0103;
    auto patterns = [&] {
        for (const XmPattern& p : song.patterns) {
            const uint32_t own = song.version == 0x0102 ? 8 : 9;
            const uint32_t length = p.header_length ? p.header_length : own;
            put32(v, length);
            put8(v, 0);
            if (song.version == 0x0102) put8(v, uint32_t(p.rows - 1));
            else put16(v, p.rows);
            put16(v, uint16_t(p.packed.size()));
            if (length > own) v.resize(v.size() + (length - own), 0);
            v.insert(v.end(), p.packed.begin(), p.packed.end());
        }
    };
    auto instrument_headers = [&](const XmInstrument& ins) {
        size_t start = v.size();
        uint32_t hs = ins.header_size ? ins.header_size : (ins.samples.empty() ? 29 : 263);
        put32(v, ins.size_field_zero ? 0 : hs);
        v.resize(v.size() + 23, 0);
        put16(v, uint16_t(ins.declared_samples >= 0 ? ins.declared_samples : int(ins.samples.size())));
        if (!ins.samples.empty() || ins.declared_samples > 0) {
            put32(v, 40);
            v.insert(v.end(), ins.note_sample, ins.note_sample + 96);
            for (const EnvPoint& p : ins.vol_env) { put16(v, p.x); put16(v, p.y); }
            for (const EnvPoint& p : ins.pan_env) { put16(v, p.x); put16(v, p.y); }
            for (uint8_t b : {ins.vol_points, ins.pan_points, ins.vol_sustain, ins.vol_loop_start,
                              ins.vol_loop_end, ins.pan_sustain, ins.pan_loop_start,
                              ins.pan_loop_end, ins.vol_type, ins.pan_type, ins.vib_type,
                              ins.vib_sweep, ins.vib_depth, ins.vib_rate})
                put8(v, b);
            put16(v, ins.fadeout);
        }
        const size_t end = start + hs;
        if (v.size() < end) v.resize(end, 0);
        else v.resize(end);
        for (const XmSample& s : ins.samples) {
            put32(v, s.length);
            put32(v, s.loop_start);
            put32(v, s.loop_length);
            put8(v, s.volume);
            put8(v, uint8_t(s.finetune));
            put8(v, s.type);
            put8(v, s.panning);
            put8(v, uint8_t(s.relative_note));
            put8(v, s.reserved);
            v.resize(v.size() + 22, 0);
        }
    };
    auto sample_data = [&](const XmInstrument& ins) {
        for (const XmSample& s : ins.samples) v.insert(v.end(), s.data.begin(), s.data.end());
    };
    if (old_layout) {
        for (const XmInstrument& ins : song.instruments) instrument_headers(ins);
        patterns();
        for (const XmInstrument& ins : song.instruments) sample_data(ins);
    } else {
        patterns();
        for (const XmInstrument& ins : song.instruments) {
            instrument_headers(ins);
            sample_data(ins);
        }
    }
    v.insert(v.end(), song.trailer.begin(), song.trailer.end());
    return v;
}

// The image the next load reads, through the engine's memory stream.
inline const std::vector<uint8_t>*& current_image() {
    static const std::vector<uint8_t>* image = nullptr;
    return image;
}
inline void* image_open(const char*) {
    return memstream_open_image(current_image()->data(), int32_t(current_image()->size()));
}

// Loads an image through the stream table (the image must outlive the call).
inline Song* load_image(const std::vector<uint8_t>& image, SampleLoader loader = nullptr) {
    current_image() = &image;
    stream_set_callbacks(image_open, memstream_close, memstream_read, memstream_seek, memstream_tell);
    return song_load("test", loader);
}

}  // namespace xmtest
