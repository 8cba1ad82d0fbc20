// Reads ProTracker MOD modules and their kin (NoiseTracker, StarTrekker,
// the multichannel xCHN/xxCH trackers, Octalyser, Oktalyzer, TakeTracker)
// and 15-sample Soundtracker modules into a Song. module_parse calls
// mod_recognised, then mod_parse. Every count is bounded by the format and
// every sample by the bytes the image still holds.
#include <cstring>

#include "base/alloc.h"
#include "song/mod/mod_format.h"
#include "stream/byte_order.h"

namespace {

// The header as the image has it, zeros past its end, and how much of it the
// image holds.
struct ModImageHeader {
    uint8_t bytes[MOD_HEADER_BYTES];
    int32_t read;
};

void read_image_header(ByteReader* r, ModImageHeader* h) {
    std::memset(h->bytes, 0, sizeof h->bytes);
    reader_seek(r, 0);
    h->read = reader_read(r, h->bytes, MOD_HEADER_BYTES);
}

// Soundtracker rips damaged beyond use hold bytes in their used patterns
// that no note writes (a period's high nibble).
bool m15_patterns_plausible(ByteReader* r, const uint8_t* header) {
    const uint8_t* orders = header + MOD_TITLE_BYTES + 15 * MOD_SAMPLE_HEADER_BYTES + 2;
    const uint32_t song_length = orders[-2];
    int32_t illegal = 0;
    for (int32_t p = 0; p < 64; ++p) {
        bool used = false;
        for (uint32_t k = 0; k < song_length && k < uint32_t(MOD_ORDER_ENTRIES); ++k)
            if (orders[k] == p) used = true;
        if (!used) continue;
        reader_seek(r, MOD_M15_HEADER_BYTES + int64_t(p) * 1024);
        for (int32_t k = 0; k < 256 && reader_left(r) > 0; ++k) {
            uint8_t cell[4] = {};
            reader_read(r, cell, 4);
            if ((cell[0] & 0xF0) && ++illegal > 512) return false;
        }
    }
    return true;
}

// The kind of MOD the header is, or false when it is none.
bool recognise(ByteReader* r, const ModImageHeader& h, ModKind* kind) {
    if (h.read >= MOD_HEADER_BYTES && mod_signature_kind(h.bytes + MOD_SIGNATURE_AT, kind))
        return mod_invalid_header_bytes(h.bytes) <= MOD_MAX_INVALID_BYTES;
    if (!mod_m15_header_valid(h.bytes, r->size) || !m15_patterns_plausible(r, h.bytes)) return false;
    *kind = ModKind{};
    kind->channels = 4;
    kind->samples = 15;
    kind->tracker = "Soundtracker";
    return true;
}

// One sample's header into a new sample of its own instrument.
struct SampleHeader {
    uint32_t length, loop_start, loop_length;  // bytes
    uint8_t volume;
    int8_t finetune;  // -8..7
};

SampleHeader read_sample_header(const uint8_t* h, bool soundtracker, bool four_channels) {
    SampleHeader s{};
    s.length = be16_at(h + 22) * 2;
    s.finetune = int8_t(int8_t((h[24] & 15) << 4) >> 4);
    s.volume = h[25] > 64 ? 64 : h[25];
    const uint32_t loop_words = be16_at(h + 28);
    uint32_t start = be16_at(h + 26) * 2;
    uint32_t loop_length = loop_words * 2;
    // ProTracker writes a sample of one word for an empty one.
    if (s.length == 2) s.length = 0;
    // Soundtracker counts the loop's start in bytes; later trackers in
    // words. A loop that fits only when read in bytes was written so.
    if (soundtracker) start /= 2;
    else if (loop_length > 2 && start + loop_length > s.length && start / 2 + loop_length <= s.length)
        start /= 2;
    // One word of loop (or none) is no loop, and some 4-channel files mark
    // "no loop" with a loop of a few bytes at the very start.
    const uint32_t end = start + loop_length;
    if (loop_words <= 1 || s.length == 0 || loop_length < 4 || (four_channels && start == 0 && end <= 8 && s.length > end)) {
        start = loop_length = 0;
    }
    s.loop_start = start;
    s.loop_length = loop_length;
    return s;
}

// Sets up the song's instruments, each of one sample (sample i of the pool
// for instrument i), from the header.
bool make_instruments(Song* song, const uint8_t* header, const ModKind& kind, SampleHeader* samples) {
    song->num_instruments = int16_t(kind.samples);
    song->instruments = static_cast<Instrument*>(mem_try_alloc(uint64_t(kind.samples) * sizeof(Instrument)));
    if (!song->instruments || !song_reserve_samples(song, kind.samples)) return false;
    for (int32_t i = 0; i < kind.samples; ++i) {
        samples[i] = read_sample_header(header + MOD_TITLE_BYTES + i * MOD_SAMPLE_HEADER_BYTES,
                                        kind.samples == 15, kind.channels == 4);
        Sample* s = instrument_of_one_sample(song, &song->instruments[i]);
        if (!s) return false;
        s->volume = samples[i].volume;
        // In FastTracker 2's units, as the XM records keep them.
        s->finetune = int8_t(samples[i].finetune * 16);
        s->panning = 128;
        s->bits = 16;
        s->loop_mode = LOOP_NONE;
    }
    return true;
}

// Reads the sample's bytes (8-bit, signed, not delta-coded) and bounds the
// sample and its loop by what the image holds.
bool read_sample(ByteReader* r, Sample* s, const SampleHeader& h, bool soundtracker) {
    uint32_t skip = 0;
    uint32_t length = h.length;
    uint32_t loop_start = h.loop_start;
    // Soundtracker plays a looped sample from its loop's start: the bytes
    // before it are never heard.
    if (soundtracker && h.loop_length != 0 && loop_start < length) {
        skip = loop_start;
        length -= loop_start;
        loop_start = 0;
    }
    const int64_t left = reader_left(r) > 0 ? reader_left(r) : 0;
    const int64_t after_skip = left > skip ? left - skip : 0;
    const uint32_t kept = int64_t(length) > after_skip ? uint32_t(after_skip) : length;
    reader_skip(r, skip);
    s->length = kept;
    if (kept != 0) {
        s->data = song_sample_storage_alloc(kept);
        if (!s->data) return false;
        reader_read(r, s->data, int32_t(kept));
        const auto* bytes = reinterpret_cast<const int8_t*>(s->data);
        for (uint32_t k = kept; k-- > 0;) s->data[k] = int16_t(bytes[k] * 256);
    }
    reader_skip(r, int64_t(length) - kept);
    // A loop past the sample's end is held at the end.
    if (h.loop_length != 0 && loop_start + 2 < kept) {
        uint32_t loop_length = h.loop_length;
        if (loop_length > kept - loop_start) loop_length = kept - loop_start;
        s->loop_mode = LOOP_FORWARD;
        s->loop_start = loop_start;
        s->loop_length = loop_length;
        s->data[loop_start + loop_length] = s->data[loop_start];
    } else {
        s->loop_mode = LOOP_NONE;
        s->loop_start = 0;
        s->loop_length = kept;
    }
    return true;
}

// The orders the song plays and the patterns the file holds, as ProTracker
// counts them: the highest pattern number of all 128 entries, also those
// past the song's length. Pattern numbers of 128 and above end the song.
XmrLoadError read_orders(Song* song, const uint8_t* song_bytes, const ModKind& kind, int32_t* file_patterns) {
    int32_t length = song_bytes[0];
    const uint8_t* orders = song_bytes + 2;
    if (length > MOD_ORDER_ENTRIES) length = MOD_ORDER_ENTRIES;
    if (length == 0) {
        // No count: the orders up to the last that is not 0.
        length = MOD_ORDER_ENTRIES;
        while (length > 1 && orders[length - 1] == 0) --length;
    }
    int32_t highest = -1;
    for (int32_t k = 0; k < MOD_ORDER_ENTRIES; ++k)
        if (orders[k] < MOD_MAX_PATTERNS && orders[k] > highest) highest = orders[k];
    for (int32_t k = 0; k < length; ++k) {
        if (orders[k] >= MOD_MAX_PATTERNS) {
            length = k;
            break;
        }
        song->order_table[k] = kind.flt8 ? uint8_t(orders[k] / 2) : orders[k];
    }
    if (length < 1) return XMR_LOAD_NO_ORDERS;
    song->song_length = int16_t(length);
    // FLT8's order list names its even 4-channel patterns; the odd one
    // after the highest is in the file too.
    *file_patterns = highest + 1 + (kind.flt8 ? 1 : 0);
    song->num_patterns = kind.flt8 ? (*file_patterns + 1) / 2 : *file_patterns;
    song->file_patterns = uint16_t(song->num_patterns);
    song->patterns_used = song->num_patterns;
    // NoiseTracker's restart position; 127 (ProTracker's) and anything past
    // the orders mean the start. Soundtracker keeps its tempo there.
    const uint32_t restart = song_bytes[1];
    if (kind.samples == 31 && restart < uint32_t(length) && !(restart == 0x78 && kind.channels == 4))
        song->restart_position = int16_t(restart);
    return XMR_LOAD_OK;
}

// Soundtracker's tempo byte: 120 (or 0) is the vertical blank's 50 Hz;
// others set the CIA timer's rate.
int16_t soundtracker_bpm(uint32_t tempo) {
    if (tempo == 0 || tempo == 0x78) return 125;
    return int16_t((709379 / ((240 - tempo) * 122)) * 125 / 50);
}

void copy_title(Song* song, const uint8_t* header) {
    std::memcpy(song->title, header, MOD_TITLE_BYTES);
    song->title[20] = 0;
    for (char& c : song->title)
        if (c != 0 && (uint8_t(c) < ' ' || uint8_t(c) > 126)) c = ' ';
}

// Which of ProTracker's rules the song plays by, from what its patterns use
// (as libopenmpt and the trackers' own behaviour tell them apart).
uint32_t quirks_of(const ModKind& kind, const ModPatternScan& scan) {
    uint32_t quirks = 0;
    if (kind.samples == 15) return MOD_QUIRK_SOUNDTRACKER | MOD_QUIRK_IGNORE_PANNING | MOD_QUIRK_SAMPLE_SWAP;
    if (kind.startrekker) quirks |= MOD_QUIRK_VBLANK;
    if (scan.sample_swaps && !kind.flt8) quirks |= MOD_QUIRK_SAMPLE_SWAP;
    if (kind.protracker && scan.only_amiga_notes) {
        quirks |= MOD_QUIRK_AMIGA_LIMITS | MOD_QUIRK_SAMPLE_SWAP;
        // A few small 8xx are markers for a game or demo, not panning.
        if (scan.max_panning < 0x20) quirks |= MOD_QUIRK_IGNORE_PANNING;
    }
    return quirks;
}

}  // namespace

bool mod_recognised(ByteReader* reader) {
    ModImageHeader h;
    read_image_header(reader, &h);
    ModKind kind;
    return recognise(reader, h, &kind);
}

XmrLoadError mod_parse(Song* song, ByteReader* r, SampleLoader) {
    ModImageHeader h;
    read_image_header(r, &h);
    ModKind kind;
    if (!recognise(r, h, &kind)) return XMR_LOAD_UNKNOWN_FORMAT;
    if (kind.channels < 1) return XMR_LOAD_BAD_CHANNELS;
    song->format = SONG_FORMAT_MOD;
    song->num_channels = int16_t(kind.channels);
    song->default_speed = 6;
    song->default_bpm = 125;
    song->default_global_volume = 64;
    song->flags = 0;
    copy_title(song, h.bytes);
    std::memcpy(song->tracker, kind.tracker, std::strlen(kind.tracker));

    const uint8_t* song_bytes = h.bytes + MOD_TITLE_BYTES + kind.samples * MOD_SAMPLE_HEADER_BYTES;
    int32_t file_patterns = 0;
    const XmrLoadError orders = read_orders(song, song_bytes, kind, &file_patterns);
    if (orders != XMR_LOAD_OK) return orders;
    if (kind.samples == 15) song->default_bpm = soundtracker_bpm(song_bytes[1]);

    // ProTracker's stereo is the Amiga's: channels hard left, right, right,
    // left, and so on for more (the far speaker hears nothing). libopenmpt
    // and xmp narrow it by default to a quarter and three quarters of the
    // way, where the far speaker hears a third of the near one: a stereo
    // separation of 50 % in the render settings gives their image. 8xx
    // (where played) pans over the whole width.
    for (int32_t c = 0; c < SONG_MAX_CHANNELS; ++c)
        song->channels[c] = SongChannel{64, uint8_t((c & 3) == 0 || (c & 3) == 3 ? 0x00 : 0xFF)};

    SampleHeader samples[31];
    if (!make_instruments(song, h.bytes, kind, samples)) return XMR_LOAD_OUT_OF_MEMORY;

    const int32_t patterns_at = kind.samples == 15 ? MOD_M15_HEADER_BYTES : MOD_HEADER_BYTES;
    if (r->size < patterns_at) return XMR_LOAD_TRUNCATED;
    song->patterns = static_cast<Pattern*>(mem_try_alloc(uint64_t(song->num_patterns) * sizeof(Pattern)));
    if (!song->patterns) return XMR_LOAD_OUT_OF_MEMORY;
    reader_seek(r, patterns_at);
    ModPatternScan scan{};
    const int32_t file_channels = kind.flt8 ? 4 : kind.channels;
    if (!mod_read_patterns(song, r, file_patterns, file_channels, kind, &scan)) return XMR_LOAD_OUT_OF_MEMORY;
    if (kind.samples == 15) mod_convert_soundtracker_effects(song);
    song->mod_quirks = quirks_of(kind, scan);
    // M.K. songs of ProTracker's predecessors timed by the vertical blank
    // look the same as ProTracker's, but for their length.
    if (std::memcmp(h.bytes + MOD_SIGNATURE_AT, "M.K.", 4) == 0 && scan.tempo_below_100 &&
        !scan.speed_and_tempo_on_a_row && mod_timed_by_vertical_blank(song))
        song->mod_quirks |= MOD_QUIRK_VBLANK;

    reader_seek(r, patterns_at + int64_t(file_patterns) * file_channels * MOD_ROWS * MOD_CELL_BYTES);
    for (int32_t i = 0; i < kind.samples; ++i)
        if (!read_sample(r, &song->samples[i], samples[i], kind.samples == 15))
            return XMR_LOAD_OUT_OF_MEMORY;
    return XMR_LOAD_OK;
}
