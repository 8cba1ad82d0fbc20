// Test-side MOD writer: builds ProTracker-style module images byte by byte
// (31 samples and a signature, or Soundtracker's 15 without one), so that
// each fixture stands in the test that uses it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace modtest {

// One cell as the file stores it: the period (0 none), the sample number
// (0..31), the effect (0..F) and its parameter.
struct ModCell {
    uint16_t period = 0;
    uint8_t sample = 0, effect = 0, param = 0;
};

struct ModSample {
    std::string name;
    uint16_t length_words = 0;  // 0: the data's size, rounded up, in words
    uint8_t finetune = 0;       // low nibble: 0..7, 8..15 for -8..-1
    uint8_t volume = 64;
    uint16_t loop_start = 0;    // words (bytes in Soundtracker's files)
    uint16_t loop_words = 1;    // 1: no loop
    std::vector<int8_t> data;
};

struct ModSong {
    std::string title = "modtest";
    std::string signature = "M.K.";  // empty: Soundtracker's 15 samples
    int channels = 4;                // channels of the patterns written
    uint8_t song_length = 1;
    uint8_t restart = 127;
    uint8_t orders[128] = {};
    // Patterns to write; -1 writes as many as the highest order entry
    // names (all 128 entries, as ProTracker counts them).
    int file_patterns = -1;
    std::vector<ModSample> samples;
    // Cells by pattern, row and channel: cells[p][row * channels + c].
    std::vector<std::vector<ModCell>> cells;
    bool write_sample_data = true;
};

inline void put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); }
inline void put16be(std::vector<uint8_t>& v, uint32_t x) {
    put8(v, x >> 8);
    put8(v, x);
}

inline int sample_slots(const ModSong& s) { return s.signature.empty() ? 15 : 31; }

inline int patterns_named(const ModSong& s) {
    int highest = -1;
    for (uint8_t p : s.orders)
        if (p < 128) highest = std::max<int>(highest, p);
    return highest + 1;
}

// A pattern grid of one song: set(p, row, c, cell).
inline void set_cell(ModSong& s, int pattern, int row, int channel, ModCell cell) {
    if (int(s.cells.size()) <= pattern) s.cells.resize(size_t(pattern) + 1);
    auto& grid = s.cells[size_t(pattern)];
    if (grid.empty()) grid.resize(size_t(64 * s.channels));
    grid[size_t(row * s.channels + channel)] = cell;
}

inline std::vector<uint8_t> build(const ModSong& s) {
    std::vector<uint8_t> out;
    std::string title = s.title;
    title.resize(20, '\0');
    out.insert(out.end(), title.begin(), title.end());
    const int slots = sample_slots(s);
    for (int i = 0; i < slots; ++i) {
        ModSample smp;
        smp.volume = 0;  // an empty slot, as trackers write one
        if (i < int(s.samples.size())) smp = s.samples[size_t(i)];
        std::string name = smp.name;
        name.resize(22, '\0');
        out.insert(out.end(), name.begin(), name.end());
        const uint16_t words = smp.length_words ? smp.length_words : uint16_t((smp.data.size() + 1) / 2);
        put16be(out, words);
        put8(out, smp.finetune);
        put8(out, smp.volume);
        put16be(out, smp.loop_start);
        put16be(out, smp.loop_words);
    }
    put8(out, s.song_length);
    put8(out, s.restart);
    out.insert(out.end(), std::begin(s.orders), std::end(s.orders));
    if (!s.signature.empty()) out.insert(out.end(), s.signature.begin(), s.signature.begin() + 4);
    const int patterns = s.file_patterns >= 0 ? s.file_patterns : patterns_named(s);
    for (int p = 0; p < patterns; ++p) {
        for (int k = 0; k < 64 * s.channels; ++k) {
            ModCell c;
            if (p < int(s.cells.size()) && !s.cells[size_t(p)].empty()) c = s.cells[size_t(p)][size_t(k)];
            put8(out, (c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
            put8(out, c.period & 0xFF);
            put8(out, ((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
            put8(out, c.param);
        }
    }
    if (s.write_sample_data) {
        for (int i = 0; i < slots && i < int(s.samples.size()); ++i) {
            const ModSample& smp = s.samples[size_t(i)];
            const size_t bytes = size_t(smp.length_words ? smp.length_words : (smp.data.size() + 1) / 2) * 2;
            for (size_t k = 0; k < bytes; ++k) put8(out, uint8_t(k < smp.data.size() ? smp.data[k] : 0));
        }
    }
    return out;
}

// A looped square wave of `bytes` bytes (a whole cycle) at +-amplitude.
inline ModSample square(int bytes, int8_t amplitude, uint8_t volume = 64) {
    ModSample s;
    s.volume = volume;
    for (int k = 0; k < bytes; ++k) s.data.push_back(k < bytes / 2 ? amplitude : int8_t(-amplitude));
    s.loop_start = 0;
    s.loop_words = uint16_t(bytes / 2);
    return s;
}

}  // namespace modtest
