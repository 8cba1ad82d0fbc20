// Reads Scream Tracker 3 modules into a Song for module_parse: the header,
// channels and pans, the order list, the saving tracker and its rules; the
// instruments and patterns through s3m_samples.cpp and s3m_patterns.cpp.
#include <cstring>

#include "base/alloc.h"
#include "song/s3m/s3m_format.h"
#include "stream/byte_order.h"

namespace {

constexpr int64_t HEADER_BYTES = 0x60;
constexpr uint32_t FILE_TYPE_MODULE = 16;
constexpr uint8_t ORDER_MARKER = 254;
constexpr uint8_t ORDER_END = 255;
constexpr uint8_t DEFAULT_PAN_TABLE = 252;
constexpr uint8_t CHANNEL_DISABLED = 128;
constexpr uint16_t CWT_ST300 = 0x1300;
constexpr uint16_t CWT_ST320 = 0x1320;

// The tracker's name and, when with_version, its version from the word's low
// 12 bits as trackers show it: 0x320 is "3.20".
void write_name(char (&to)[21], const char* name, uint32_t cwt, bool with_version) {
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (; name[n] && n < 20; ++n) to[n] = name[n];
    if (with_version && n + 5 <= 20) {
        const char version[5] = {' ', hex[(cwt >> 8) & 15], '.', hex[(cwt >> 4) & 15], hex[cwt & 15]};
        std::memcpy(to + n, version, 5);
        n += 5;
    }
    to[n] = 0;
}

// The tracker that saved the file, as the version word and what it left in
// the header tell. ModPlug Tracker wrote Scream Tracker 3.20's word, but not
// ST3's other header values (see openmpt's fingerprints); Impulse Tracker,
// Imago Orpheus, ModPlug and Schism Tracker play S3M by their own rules
// rather than ST3's, and the song keeps that.
struct TrackerFacts {
    bool st3;
    bool own_rules;
};

TrackerFacts name_tracker(Song* song, const uint8_t* h, bool pan_table) {
    const uint32_t cwt = le16_at(h + 0x28);
    char(&name)[21] = song->tracker;
    const uint32_t orders = le16_at(h + 0x20), flags = le16_at(h + 0x26), special = le16_at(h + 0x3E);
    const uint32_t ultra_click = h[0x34], master = h[0x33];
    switch (cwt >> 12) {
    case 1:
        if (cwt == CWT_ST320 && special == 0 && (orders & 15) == 0 && ultra_click == 0 &&
            (flags & ~0x50u) == 0 && pan_table) {
            write_name(name, (master & 0x80) ? "ModPlug Tracker" : "ModPlug Tracker 1.0", cwt, false);
            return {false, true};
        }
        write_name(name, "Scream Tracker", cwt, true);
        return {true, false};
    case 2: write_name(name, "Imago Orpheus", cwt, true); return {false, true};
    case 3: write_name(name, "Impulse Tracker", cwt, true); return {false, true};
    case 4: write_name(name, "Schism Tracker", cwt, false); return {false, true};
    case 5: write_name(name, "OpenMPT", cwt, true); return {false, false};
    case 6: write_name(name, "BeRoTracker", cwt, false); return {false, false};
    case 7: write_name(name, "CreamTracker", cwt, false); return {false, false};
    default: write_name(name, "unknown tracker", cwt, false); return {false, false};
    }
}

// Channel pans: the channel types put 0-7 left and 8-15 right (openmpt's
// 0x33 and 0xCC), AdLib channels in the centre; the pan table, where the
// file has one, sets each channel whose bit 5 says so, 0..15 across.
// The song's mono flag is known by then.
void set_channel_pans(Song* song, const uint8_t* settings, const uint8_t* table, bool st3) {
    for (SongChannel& channel : song->channels) channel = SongChannel{64, 128};
    for (int32_t c = 0; c < 32; ++c) {
        const uint32_t type = settings[c] & 0x7F;
        uint32_t pan = 128;
        if (settings[c] != 255) pan = (type & 8) ? 0xCC : 0x33;
        const bool adlib = type >= 16 && type <= 29;
        if (adlib) {
            pan = 128;
            if (settings[c] < CHANNEL_DISABLED) song->s3m.adlib_channels |= uint32_t(1) << c;
        }
        if (table && (table[c] & 0x20) && !(st3 && adlib)) pan = ((table[c] & 15) * 256 + 8) / 15;
        // A mono song plays every channel in the centre, whatever its pans.
        if (song->mono) pan = 128;
        song->channels[c] = SongChannel{64, uint8_t(pan > 255 ? 255 : pan)};
    }
}

}  // namespace

bool s3m_recognised(ByteReader* r) {
    uint8_t h[48] = {};
    reader_read(r, h, 48);
    return std::memcmp(h + 44, "SCRM", 4) == 0 && h[29] == FILE_TYPE_MODULE;
}

XmrLoadError s3m_parse(Song* song, ByteReader* r, SampleLoader) {
    uint8_t h[HEADER_BYTES] = {};
    if (r->size < HEADER_BYTES) return XMR_LOAD_TRUNCATED;
    reader_read(r, h, int32_t(HEADER_BYTES));
    if (std::memcmp(h + 44, "SCRM", 4) != 0 || h[29] != FILE_TYPE_MODULE) return XMR_LOAD_UNKNOWN_FORMAT;
    song->format = SONG_FORMAT_S3M;
    std::memcpy(song->title, h, 20);
    song->title[20] = 0;
    const uint32_t file_orders = le16_at(h + 0x20), file_instruments = le16_at(h + 0x22);
    const uint32_t file_patterns = le16_at(h + 0x24), flags = le16_at(h + 0x26), cwt = le16_at(h + 0x28);
    const uint32_t ffi = le16_at(h + 0x2A);
    const bool pan_table = h[0x35] == DEFAULT_PAN_TABLE;
    // The orders, then two bytes an instrument and a pattern, then the pan table.
    const int64_t pointers_at = HEADER_BYTES + file_orders;
    const int64_t pans_at = pointers_at + 2 * int64_t(file_instruments) + 2 * int64_t(file_patterns);
    if (pans_at + (pan_table ? 32 : 0) > r->size) return XMR_LOAD_TRUNCATED;

    song->mono = (h[0x33] & 0x80) == 0;
    song->s3m.master_volume = h[0x33] & 0x7F;
    uint8_t table[32] = {};
    if (pan_table) {
        reader_seek(r, pans_at);
        reader_read(r, table, 32);
    }
    const TrackerFacts tracker = name_tracker(song, h, pan_table);
    // ModPlug marks its files as stereo whatever the bit says.
    if (tracker.own_rules && (cwt >> 12) == 1) song->mono = false;
    set_channel_pans(song, h + 0x40, pan_table ? table : nullptr, tracker.st3);

    song->s3m.quirks = flags & 0x7F;
    if (cwt == CWT_ST300) song->s3m.quirks |= S3M_FAST_SLIDES;
    if (tracker.own_rules) song->s3m.quirks |= S3M_IT_RULES;

    // Scream Tracker 3 takes a speed of 0 (or, in its own files, 255) as 6,
    // and a tempo below 33 as 125.
    const uint32_t speed = h[0x31], tempo = h[0x32];
    song->default_speed = int16_t(speed == 0 || (speed == 255 && tracker.st3) ? 6 : speed);
    song->default_bpm = int16_t(tempo < 33 ? (tracker.st3 ? 125 : 32) : tempo);
    uint32_t global = h[0x30] > 64 ? 64 : h[0x30];
    // Files of Scream Tracker 3.00 and 3.01 that say 0 play at full volume.
    if (global == 0 && cwt < CWT_ST320) global = 64;
    song->default_global_volume = uint8_t(global);

    // Channels: those the file enables, up to the last of them.
    bool channel_used[32] = {};
    int32_t channels = 0;
    for (int32_t c = 0; c < 32; ++c) {
        channel_used[c] = h[0x40 + c] < CHANNEL_DISABLED;
        if (channel_used[c]) channels = c + 1;
    }
    if (channels == 0) return XMR_LOAD_BAD_CHANNELS;
    song->num_channels = int16_t(channels);

    // The order list up to its end marker, without the 254 markers, which
    // play nothing; a jump names the file's order.
    reader_seek(r, HEADER_BYTES);
    int32_t length = 0;
    bool ended = false;
    for (uint32_t i = 0; i < file_orders; ++i) {
        const uint8_t order = uint8_t(reader_u8(r));
        if (i < 256) song->s3m.jump_order[i] = uint8_t(length < 255 ? length : 255);
        if (ended || order == ORDER_MARKER) continue;
        if (order == ORDER_END || length == 256) {
            ended = true;
            continue;
        }
        song->order_table[length++] = order;
    }
    if (length == 0) return XMR_LOAD_NO_ORDERS;
    song->song_length = int16_t(length);
    for (uint32_t i = file_orders; i < 256; ++i) song->s3m.jump_order[i] = uint8_t(length < 255 ? length : 255);

    // Instruments and patterns by their parapointers (16-byte units).
    uint16_t instrument_at[S3M_MAX_INSTRUMENTS] = {};
    uint16_t pattern_at[S3M_MAX_PATTERNS] = {};
    const uint32_t instruments = file_instruments < uint32_t(S3M_MAX_INSTRUMENTS) ? file_instruments : S3M_MAX_INSTRUMENTS;
    const uint32_t patterns = file_patterns < uint32_t(S3M_MAX_PATTERNS) ? file_patterns : S3M_MAX_PATTERNS;
    reader_seek(r, pointers_at);
    for (uint32_t i = 0; i < file_instruments; ++i) {
        const uint16_t at = uint16_t(reader_le16(r));
        if (i < instruments) instrument_at[i] = at;
    }
    for (uint32_t i = 0; i < file_patterns; ++i) {
        const uint16_t at = uint16_t(reader_le16(r));
        if (i < patterns) pattern_at[i] = at;
    }

    song->num_instruments = int16_t(instruments);
    if (instruments > 0) {
        song->instruments = static_cast<Instrument*>(mem_try_alloc(uint64_t(instruments) * sizeof(Instrument)));
        if (!song->instruments || !song_reserve_samples(song, int32_t(instruments))) return XMR_LOAD_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < instruments; ++i) {
        const XmrLoadError e = s3m_read_instrument(song, r, int32_t(i), int64_t(instrument_at[i]) * 16, ffi != 1);
        if (e != XMR_LOAD_OK) return e;
    }

    // Patterns the orders name beyond the file's are empty.
    int32_t used = 0;
    for (int32_t i = 0; i < length; ++i)
        if (song->order_table[i] >= used) used = song->order_table[i] + 1;
    song->file_patterns = uint16_t(patterns);
    song->patterns_used = used;
    song->num_patterns = int32_t(patterns) > used ? int32_t(patterns) : used;
    song->patterns = static_cast<Pattern*>(mem_try_alloc(uint64_t(song->num_patterns) * sizeof(Pattern)));
    if (!song->patterns) return XMR_LOAD_OUT_OF_MEMORY;
    for (int32_t p = 0; p < song->num_patterns; ++p) {
        const int64_t at = p < int32_t(patterns) ? int64_t(pattern_at[p]) * 16 : 0;
        const XmrLoadError e = s3m_read_pattern(song, r, &song->patterns[p], at, channel_used);
        if (e != XMR_LOAD_OK) return e;
    }
    return XMR_LOAD_OK;
}
