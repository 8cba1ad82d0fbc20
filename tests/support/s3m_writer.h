// Test-side Scream Tracker 3 writer: builds S3M images byte by byte (header,
// orders, parapointers, pan table, instruments, packed patterns, sample data)
// so that each fixture stands in the test that uses it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xmtest {

// One event of a packed row: pack_pattern keeps only the low five bits of channel, and the fields
// that are set choose the flag bits of the leading byte.
struct S3mCell {
    uint8_t channel = 0;
    int note = -1;        // -1 none; else the file's byte (octave << 4 | semitone, 254 cut)
    uint8_t instrument = 0;
    int volume = -1;      // -1 none
    uint8_t command = 0;  // 0 none; 1 = A ... 26 = Z
    uint8_t info = 0;
};

// The file's note byte of octave and semitone (C-4 is 0x40).
inline int s3m_note(int octave, int semitone) { return octave << 4 | semitone; }

// Each instrument becomes an 80-byte header filled in by build_s3m's last loop, plus its data
// bytes copied verbatim.
struct S3mInstrument {
    uint8_t type = 1;  // 0 empty, 1 PCM sample, 2+ AdLib
    uint8_t volume = 64;
    uint8_t pack = 0;
    uint8_t flags = 0;  // 1 loop, 2 stereo, 4 16-bit
    uint32_t c2spd = 8363;
    // With length 0 the frame count is data.size() over the frame's bytes (2 for 16-bit, 2 more
    // for stereo): 200 bytes, 16-bit stereo, gives 50.
    uint32_t length = 0;  // frames; 0: from data
    uint32_t loop_start = 0, loop_end = 0;
    std::vector<uint8_t> data;  // as stored
    int64_t data_pointer = -1;  // -1: where the writer puts the data; else in 16-byte units
};

// Each of the 64 rows is packed as its cells followed by a zero byte, so an empty row costs one
// byte.
struct S3mPattern {
    std::vector<S3mCell> rows[64];
    std::vector<uint8_t> raw;  // when not empty: the packed bytes as they are (after the length)
};

struct S3mSong {
    std::string title = "test";
    std::vector<uint8_t> orders = {0};
    uint16_t flags = 0;
    uint16_t cwt = 0x1320;
    uint16_t ffi = 2;
    uint8_t type = 16;
    uint8_t global_volume = 64;
    uint8_t speed = 6;
    uint8_t tempo = 125;
    uint8_t master_volume = 0xB0;
    uint8_t ultra_click = 16;
    uint8_t default_pan = 252;
    uint16_t special = 0;
    // Channel settings are written as they stand at 0x40; pans is written only when default_pan is
    // 252.
    uint8_t channels[32];
    uint8_t pans[32];
    std::vector<S3mInstrument> instruments;
    std::vector<S3mPattern> patterns = {S3mPattern{}};
    // When >= 0: the parapointer written for every instrument or pattern.
    int32_t instrument_pointer = -1, pattern_pointer = -1;
    S3mSong() {
        // Channels 0..3 get 0, 8, 1, 9 (odd channels take 8 plus half their index); all others get
        // 255.
        for (int c = 0; c < 32; ++c) channels[c] = c < 4 ? uint8_t((c & 1) ? 8 + c / 2 : c / 2) : 255;
        for (int c = 0; c < 32; ++c) pans[c] = 0;
    }
};

// Little-endian overwrite of bytes already reserved, unlike the two-argument put16 that appends;
// out must already be long enough.
inline void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = uint8_t(v >> (8 * k));
}
// Zero padding so that the next offset divided by 16 is an exact parapointer.
inline void align16(std::vector<uint8_t>& out) {
    while (out.size() % 16) out.push_back(0);
}

inline std::vector<uint8_t> pack_pattern(const S3mPattern& p) {
    if (!p.raw.empty()) return p.raw;
    std::vector<uint8_t> out;
    for (const auto& row : p.rows) {
        for (const S3mCell& c : row) {
            uint8_t what = c.channel & 31;
            // A lone instrument still sets bit 32, and the note byte then goes out as 255.
            if (c.note >= 0 || c.instrument) what |= 32;
            if (c.volume >= 0) what |= 64;
            if (c.command) what |= 128;
            out.push_back(what);
            if (what & 32) {
                out.push_back(uint8_t(c.note >= 0 ? c.note : 255));
                out.push_back(c.instrument);
            }
            if (what & 64) out.push_back(uint8_t(c.volume));
            if (what & 128) {
                out.push_back(c.command);
                out.push_back(c.info);
            }
        }
        out.push_back(0);
    }
    return out;
}

// Layout is header, orders, parapointer slots, optional pan table, instrument headers, patterns,
// then sample data; the headers are reserved first and filled last because a data pointer is known
// only once every pattern has been written.
inline std::vector<uint8_t> build_s3m(const S3mSong& s) {
    std::vector<uint8_t> out(0x60, 0);
    // The title is cut to 27 bytes, so byte 27 stays zero before the 0x1A at 0x1C.
    std::memcpy(out.data(), s.title.data(), s.title.size() < 27 ? s.title.size() : 27);
    out[0x1C] = 0x1A;
    out[0x1D] = s.type;
    put16(out, 0x20, uint32_t(s.orders.size()));
    put16(out, 0x22, uint32_t(s.instruments.size()));
    put16(out, 0x24, uint32_t(s.patterns.size()));
    put16(out, 0x26, s.flags);
    put16(out, 0x28, s.cwt);
    put16(out, 0x2A, s.ffi);
    std::memcpy(out.data() + 0x2C, "SCRM", 4);
    out[0x30] = s.global_volume;
    out[0x31] = s.speed;
    out[0x32] = s.tempo;
    out[0x33] = s.master_volume;
    out[0x34] = s.ultra_click;
    out[0x35] = s.default_pan;
    put16(out, 0x3E, s.special);
    std::memcpy(out.data() + 0x40, s.channels, 32);
    for (uint8_t o : s.orders) out.push_back(o);
    // The slots hold the instruments' parapointers first, then the patterns'; they stay zero until
    // each loop below fills its own.
    const size_t pointers = out.size();
    out.resize(out.size() + 2 * (s.instruments.size() + s.patterns.size()));
    if (s.default_pan == 252)
        for (uint8_t p : s.pans) out.push_back(p);
    std::vector<size_t> headers;
    for (size_t i = 0; i < s.instruments.size(); ++i) {
        align16(out);
        headers.push_back(out.size());
        // The offset is a multiple of 16 after align16: a header at 0x90 gets parapointer 9. put16
        // keeps only 16 bits.
        put16(out, pointers + 2 * i, s.instrument_pointer >= 0 ? uint32_t(s.instrument_pointer) : uint32_t(out.size() / 16));
        out.resize(out.size() + 80);
    }
    for (size_t p = 0; p < s.patterns.size(); ++p) {
        align16(out);
        const size_t slot = pointers + 2 * (s.instruments.size() + p);
        put16(out, slot, s.pattern_pointer >= 0 ? uint32_t(s.pattern_pointer) : uint32_t(out.size() / 16));
        const std::vector<uint8_t> packed = pack_pattern(s.patterns[p]);
        const size_t at = out.size();
        out.resize(out.size() + 2);
        // The stored length counts its own two bytes: 64 packed bytes are written as 66.
        put16(out, at, uint32_t(packed.size() + 2));
        for (uint8_t b : packed) out.push_back(b);
    }
    for (size_t i = 0; i < s.instruments.size(); ++i) {
        const S3mInstrument& ins = s.instruments[i];
        const size_t h = headers[i];
        align16(out);
        // Data parapointers span 24 bits: offset 0x120000 gives 0x12000, its high byte 0x01 at
        // h+13 and 0x2000 at h+14.
        const uint32_t para = ins.data_pointer >= 0 ? uint32_t(ins.data_pointer) : uint32_t(out.size() / 16);
        for (uint8_t b : ins.data) out.push_back(b);
        out[h] = ins.type;
        out[h + 13] = uint8_t(para >> 16);
        put16(out, h + 14, para & 0xFFFF);
        const uint32_t frame_bytes = ((ins.flags & 4) ? 2 : 1) * ((ins.flags & 2) ? 2 : 1);
        put32(out, h + 16, ins.length ? ins.length : uint32_t(ins.data.size() / frame_bytes));
        put32(out, h + 20, ins.loop_start);
        put32(out, h + 24, ins.loop_end);
        out[h + 28] = ins.volume;
        out[h + 30] = ins.pack;
        out[h + 31] = ins.flags;
        put32(out, h + 32, ins.c2spd);
        // The marker follows the type: SCRI for 2 and up, SCRS for 0 and 1.
        std::memcpy(out.data() + h + 76, ins.type >= 2 ? "SCRI" : "SCRS", 4);
    }
    return out;
}

}  // namespace xmtest
