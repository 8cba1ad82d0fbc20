// Reads Scream Tracker 3's instruments for s3m_loader.cpp: a PCM sample (8 or
// 16 bits, signed or unsigned, mono or stereo) becomes an instrument of one
// sample; an AdLib instrument is counted and keeps none.
#include <cstring>

#include "base/alloc.h"
#include "song/s3m/s3m_format.h"
#include "stream/byte_order.h"

namespace {

constexpr uint32_t TYPE_SAMPLE = 1;
constexpr uint32_t FLAG_LOOP = 1;
constexpr uint32_t FLAG_STEREO = 2;
constexpr uint32_t FLAG_16BIT = 4;
constexpr uint32_t HEADER_BYTES = 80;

// The frames as the mixer keeps them, 16 bits; a stereo sample's left and
// right frames (stored one channel after the other) are mixed to their mean,
// as the XM loader mixes them.
bool read_frames(ByteReader* r, Sample* s, bool sixteen, bool stereo, bool is_unsigned) {
    const uint32_t n = s->length;
    const uint32_t bytes_per_frame = (sixteen ? 2 : 1) * (stereo ? 2 : 1);
    const uint64_t bytes = uint64_t(n) * bytes_per_frame;
    auto* raw = static_cast<uint8_t*>(mem_try_alloc(bytes));
    if (!raw) return false;
    reader_read(r, raw, int32_t(bytes));
    const auto frame = [&](uint32_t k) -> int32_t {
        if (sixteen) {
            const uint32_t v = le16_at(raw + 2 * k);
            return int16_t(uint16_t(is_unsigned ? v ^ 0x8000 : v));
        }
        const uint32_t v = raw[k];
        return int8_t(uint8_t(is_unsigned ? v ^ 0x80 : v)) * 256;
    };
    for (uint32_t k = 0; k < n; ++k)
        s->data[k] = int16_t(stereo ? (frame(k) + frame(n + k)) >> 1 : frame(k));
    mem_free(raw);
    if (s->loop_mode != LOOP_NONE) s->data[s->loop_start + s->loop_length] = s->data[s->loop_start];
    return true;
}

}  // namespace

XmrLoadError s3m_read_instrument(Song* song, ByteReader* r, int32_t i, int64_t offset, bool unsigned_samples) {
    Instrument* ins = &song->instruments[i];
    // A parapointer of 0 is an empty slot.
    uint8_t h[HEADER_BYTES] = {};
    if (offset != 0) {
        if (offset + HEADER_BYTES > r->size) return XMR_LOAD_BAD_OFFSET;
        reader_seek(r, offset);
        reader_read(r, h, int32_t(HEADER_BYTES));
    }
    const uint32_t type = h[0];
    // An AdLib instrument keeps no sample: the players know it by that.
    if (type >= 2) {
        song->adlib_instruments += 1;
        instrument_of_no_sample(song, ins);
        return XMR_LOAD_OK;
    }
    Sample* s = instrument_of_one_sample(song, ins);
    if (!s) return XMR_LOAD_OUT_OF_MEMORY;
    s->panning = 128;
    s->bits = 16;
    s->loop_mode = LOOP_NONE;
    s->volume = h[28] > 64 ? 64 : h[28];
    // An empty slot (type 0) keeps C2Spd 0: Scream Tracker 3 takes nothing
    // from it, not even its volume.
    if (type != TYPE_SAMPLE) return XMR_LOAD_OK;
    // A sample's C2Spd of 0 is the standard rate; the bounds keep the
    // periods worked out from it within 16 bits (higher rates, which only
    // later trackers write, play at the highest).
    const uint32_t c2spd = le32_at(h + 32);
    s->c2spd = c2spd == 0 ? 8363 : c2spd < S3M_MIN_C2SPD ? S3M_MIN_C2SPD : c2spd > S3M_MAX_C2SPD ? S3M_MAX_C2SPD : c2spd;
    // Packed samples (ST3's unused DP30ADPCM, 1) play nothing.
    if (h[30] != 0) return XMR_LOAD_OK;
    const uint32_t flags = h[31];
    const bool sixteen = (flags & FLAG_16BIT) != 0, stereo = (flags & FLAG_STEREO) != 0;
    const int64_t data_at = int64_t((uint32_t(h[13]) << 16) | h[14] | uint32_t(h[15]) << 8) * 16;
    // Frames the file still holds from the data's start: a sample that runs
    // past the end is cut there.
    const int64_t left = data_at < r->size ? r->size - data_at : 0;
    const int64_t frame_bytes = (sixteen ? 2 : 1) * (stereo ? 2 : 1);
    int64_t frames = le32_at(h + 16);
    if (frames > left / frame_bytes) frames = left / frame_bytes;
    if (frames > int64_t(S3M_MAX_SAMPLE_FRAMES)) frames = S3M_MAX_SAMPLE_FRAMES;
    s->length = uint32_t(frames);
    if (s->length == 0) return XMR_LOAD_OK;
    const uint32_t loop_start = le32_at(h + 20), loop_end = le32_at(h + 24);
    if ((flags & FLAG_LOOP) && loop_start < loop_end && loop_start < s->length) {
        s->loop_mode = LOOP_FORWARD;
        s->loop_start = loop_start;
        s->loop_length = (loop_end < s->length ? loop_end : s->length) - loop_start;
    } else {
        s->loop_start = 0;
        s->loop_length = s->length;
    }
    s->data = song_sample_storage_alloc(s->length);
    if (!s->data) return XMR_LOAD_OUT_OF_MEMORY;
    reader_seek(r, data_at);
    if (!read_frames(r, s, sixteen, stereo, unsigned_samples)) return XMR_LOAD_OUT_OF_MEMORY;
    return XMR_LOAD_OK;
}
