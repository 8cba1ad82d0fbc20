// The XM loader and release: records built from images written byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/config.h"
#include "song/song.h"
#include "stream/stream.h"
#include "support/corpus.h"
#include "support/host_stream.h"
#include "support/mod_writer.h"
#include "support/s3m_writer.h"
#include "support/xm_writer.h"

using namespace xmtest;

namespace {

// Sample j of instrument i (from 0) as the song's pool holds it.
const Sample* slot_sample(const Song* song, int i, int j) {
    return instrument_slot_sample(song, &song->instruments[i], j);
}

struct Loaded {
    std::vector<uint8_t> image;
    Song* song = nullptr;
    explicit Loaded(const XmSong& song_def) : image(build(song_def)) { song = load_image(image); }
    explicit Loaded(std::vector<uint8_t> bytes) : image(std::move(bytes)) { song = load_image(image); }
    ~Loaded() { song_free(song); }
};

const uint8_t* cell(const Song* s, int pattern, int row, int channel) {
    return s->patterns[pattern].cells + (size_t(row) * s->num_channels + channel) * CELL_BYTES;
}

XmSong two_channel_song() {
    XmSong s;
    s.num_channels = 2;
    s.patterns.push_back(XmPattern{4, {}});
    return s;
}

TEST(Loader, HeaderFieldsAndRecordsInvariants) {
    XmSong song_def = two_channel_song();
    song_def.song_length = 3;
    song_def.restart_position = 1;
    song_def.flags = 1;
    song_def.speed = 5;
    song_def.bpm = 140;
    song_def.orders[0] = 0;
    song_def.orders[1] = 0;
    song_def.orders[2] = 0;
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    const Song* s = l.song;
    EXPECT_EQ(s->song_length, 3);
    EXPECT_EQ(s->restart_position, 1);
    EXPECT_EQ(s->num_channels, 2);
    EXPECT_EQ(s->flags, 1);
    EXPECT_EQ(s->default_speed, 5);
    EXPECT_EQ(s->default_bpm, 140);
    EXPECT_EQ(s->default_global_volume, 64);
    EXPECT_EQ(s->num_patterns, 1);
    EXPECT_EQ(s->patterns_used, 1);
    EXPECT_EQ(s->patterns[0].rows, 4);
    for (int i = 0; i < 4 * 2 * 5; ++i) EXPECT_EQ(s->patterns[0].cells[i], 0);
}

TEST(Loader, RefusesAWrongSignature) {
    std::vector<uint8_t> image = build(two_channel_song());
    image[16] = 'x';  // "Extended Module:" without its final blank
    Loaded a(image);
    EXPECT_EQ(a.song, nullptr);
    image[16] = ' ';
    image[0] = 'e';
    Loaded b(image);
    EXPECT_EQ(b.song, nullptr);
}

TEST(Loader, DecodesPackedAndFullCells) {
    XmSong song_def;
    song_def.num_channels = 4;
    std::vector<uint8_t> packed = {
        128,                        // mask alone: empty cell
        49, 1, 0, 0, 0,             // full form: note 49, instrument 1
        0x80 | 1 | 8, 97, 0x14,     // key-off note and effect 0x14
        0x80 | 2 | 4 | 16, 200, 0x40, 0x37,  // instrument 200 names none, kept as written
        // row 1
        0x80 | 1 | 2 | 4 | 8 | 16, 96, 128, 0x10, 0x0F, 0x20,
        0x80, 0x80, 0x80,
    };
    song_def.patterns.push_back(XmPattern{2, packed});
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    const Song* s = l.song;
    struct Expect {
        int row, ch;
        uint8_t bytes[5];
    } table[] = {
        {0, 0, {0, 0, 0, 0, 0}},       {0, 1, {49, 1, 0, 0, 0}},
        {0, 2, {97, 0, 0, 0x14, 0}},   {0, 3, {0, 200, 0x40, 0, 0x37}},
        {1, 0, {96, 128, 0x10, 0x0F, 0x20}}, {1, 1, {0, 0, 0, 0, 0}},
    };
    // As the pattern reads give the cells: as the file writes them.
    for (const Expect& e : table) {
        XmrCell cells[XMR_MAX_CHANNELS];
        ASSERT_EQ(xmr_song_pattern_row(s, 0, e.row, cells), 4);
        const XmrCell& c = cells[e.ch];
        const uint8_t bytes[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(bytes[b], e.bytes[b]) << "row " << e.row << " ch " << e.ch << " byte " << b;
    }
}

TEST(Loader, PatternsNamedByTheOrderTableButMissingAreEmpty) {
    XmSong song_def = two_channel_song();
    song_def.song_length = 4;
    uint8_t orders[] = {0, 1, 0, 2, 9};  // entry 4 lies beyond the song length
    std::copy(orders, orders + 5, song_def.orders);
    song_def.patterns.push_back(XmPattern{2, pack_cells({{1, 1, 0, 0, 0}, {}, {}, {}})});
    // An instrument after the patterns shows that an empty pattern consumed
    // exactly its 9 header bytes.
    XmInstrument ins = instrument_with(sample8({1, 2, 3}));
    ins.fadeout = 300;
    song_def.instruments.push_back(ins);
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    EXPECT_EQ(l.song->patterns_used, 3);
    EXPECT_EQ(l.song->num_patterns, 3);
    EXPECT_EQ(l.song->patterns[2].rows, 64);
    for (int i = 0; i < 64 * 2 * 5; ++i) ASSERT_EQ(l.song->patterns[2].cells[i], 0);
    EXPECT_EQ(cell(l.song, 1, 0, 0)[0], 1);
    EXPECT_EQ(l.song->instruments[0].fadeout, 600);
    EXPECT_EQ(slot_sample(l.song, 0, 0)->length, 3u);
}

TEST(Loader, InstrumentsWithoutSamplesAndEmptySlots) {
    XmSong song_def = two_channel_song();
    song_def.instruments.push_back(XmInstrument{});  // header size 29, no samples
    XmInstrument three;
    for (int i = 0; i < 3; ++i) three.samples.push_back(sample8({int8_t(i + 1)}));
    three.note_sample[10] = 2;
    song_def.instruments.push_back(three);
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    ASSERT_EQ(l.song->num_instruments, 2);
    const Instrument& none = l.song->instruments[0];
    EXPECT_EQ(none.num_samples, 0);
    for (const NoteMapEntry& entry : none.note_map) EXPECT_EQ(entry.sample, NO_SAMPLE);
    const Instrument& ins = l.song->instruments[1];
    EXPECT_EQ(ins.num_samples, 3);
    EXPECT_EQ(instrument_sample_for(l.song, &ins, 11), slot_sample(l.song, 1, 2));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(slot_sample(l.song, 1, j)->data[0], (j + 1) * 256);
    for (int j = 3; j < INSTRUMENT_SAMPLE_SLOTS; ++j) EXPECT_EQ(slot_sample(l.song, 1, j), nullptr);
}

TEST(Loader, SeventeenSamplesFailTheLoadAndReleaseWhatWasBuilt) {
    XmSong song_def = two_channel_song();
    song_def.instruments.push_back(instrument_with(sample8({1, 2, 3, 4})));
    XmInstrument bad;
    bad.declared_samples = 17;
    song_def.instruments.push_back(bad);
    Loaded l(song_def);  // the address sanitizer's leak check sees what is left
    EXPECT_EQ(l.song, nullptr);
}

TEST(Loader, SampleTypesLoopsAndGuardFrames) {
    std::vector<int16_t> ramp16(100);
    for (int i = 0; i < 100; ++i) ramp16[i] = int16_t(i * 100 - 3000);
    std::vector<int8_t> ramp8(40);
    for (int i = 0; i < 40; ++i) ramp8[i] = int8_t(i * 3 - 60);

    struct Case {
        const char* name;
        XmSample sample;
        uint32_t length, loop_start, loop_length;
        uint8_t loop_mode;
        int guard_source;  // frame the guard copies, -1 for none
    } cases[] = {
        {"16-bit forward, byte counts halved", sample16(ramp16, 1, 10, 50), 100, 10, 50, LOOP_FORWARD, 10},
        {"ping-pong copies the last loop frame", sample8(ramp8, 2, 10, 20), 40, 10, 20, LOOP_PINGPONG, 29},
        {"both loop bits mean ping-pong", sample8(ramp8, 3, 10, 20), 40, 10, 20, LOOP_PINGPONG, 29},
        {"forward loop of length 0 is no loop", sample8(ramp8, 1, 10, 0), 40, 0, 40, LOOP_NONE, -1},
        {"unlooped ignores the loop start", sample8(ramp8, 0, 10, 5), 40, 0, 40, LOOP_NONE, -1},
        {"loop past the end is cut", sample8(ramp8, 1, 30, 50), 40, 30, 10, LOOP_FORWARD, 30},
        {"loop starting past the end is dropped", sample8(ramp8, 2, 45, 5), 40, 0, 40, LOOP_NONE, -1},
    };
    for (const Case& c : cases) {
        XmSong song_def = two_channel_song();
        song_def.instruments.push_back(instrument_with(c.sample));
        Loaded l(song_def);
        ASSERT_NE(l.song, nullptr) << c.name;
        const Sample* s = slot_sample(l.song, 0, 0);
        EXPECT_EQ(s->length, c.length) << c.name;
        EXPECT_EQ(s->loop_start, c.loop_start) << c.name;
        EXPECT_EQ(s->loop_length, c.loop_length) << c.name;
        EXPECT_EQ(s->loop_mode, c.loop_mode) << c.name;
        EXPECT_EQ(s->bits, 16) << c.name;
        const uint32_t end = s->loop_start + s->loop_length;
        if (c.guard_source >= 0) {
            EXPECT_EQ(s->data[end], s->data[c.guard_source]) << c.name;
        }
        for (uint32_t k = s->length; k < s->length + 8; ++k) {
            if (k != end || c.guard_source < 0) {
                EXPECT_EQ(s->data[k], 0) << c.name << " frame " << k;
            }
        }
        // The storage around the frames is silence too.
        EXPECT_EQ(s->data[-1], 0) << c.name;
    }
}

TEST(Loader, DeltaDecodingWidensAndWraps) {
    XmSong song_def = two_channel_song();
    XmSample s8;
    s8.length = 3;
    s8.data = {10, 5, 236};
    XmSample s16;
    s16.type = 16;
    s16.length = 4;
    put16(s16.data, 32767);
    put16(s16.data, 1);
    XmInstrument ins;
    ins.samples = {s8, s16};
    song_def.instruments.push_back(ins);
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    const Sample* a = slot_sample(l.song, 0, 0);
    const Sample* b = slot_sample(l.song, 0, 1);
    EXPECT_EQ(a->data[0], 10 * 256);
    EXPECT_EQ(a->data[1], 15 * 256);
    EXPECT_EQ(a->data[2], -5 * 256);
    EXPECT_EQ(b->data[0], 32767);
    EXPECT_EQ(b->data[1], -32768);
}

TEST(Loader, EnvelopeAndInstrumentFields) {
    XmSong song_def = two_channel_song();
    XmInstrument ins = instrument_with(sample8({1}));
    ins.vol_points = 1;
    ins.vol_type = 1;
    ins.pan_points = 2;
    ins.pan_type = 3;
    ins.vol_env[0] = {0, 64};
    ins.fadeout = 40000;  // doubled within 16 bits
    ins.vib_type = 2;
    ins.vib_sweep = 3;
    ins.vib_depth = 4;
    ins.vib_rate = 5;
    ins.vol_sustain = 7;
    song_def.instruments.push_back(ins);
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    const Instrument& i = l.song->instruments[0];
    EXPECT_EQ(i.volume_envelope.flags, 1);  // as stored, though it has one point
    EXPECT_EQ(i.pan_envelope.flags, 3);
    EXPECT_EQ(i.volume_envelope.points[0].y, 64);
    EXPECT_EQ(i.fadeout, uint16_t(80000));
    EXPECT_EQ(i.vib_type, 2);
    EXPECT_EQ(i.vib_sweep, 3);
    EXPECT_EQ(i.vib_depth, 4);
    EXPECT_EQ(i.vib_rate, 5);
    // XM's sustain point: a sustain loop of that one point.
    EXPECT_EQ(i.volume_envelope.sustain_start, 7);
    EXPECT_EQ(i.volume_envelope.sustain_end, 7);
}

struct LoaderCall {
    int32_t bytes, bits, instrument, sample;
};
std::vector<LoaderCall> loader_calls;
void fake_sample_loader(void* dest, int32_t bytes, int32_t bits, int32_t ins, int32_t smp) {
    loader_calls.push_back({bytes, bits, ins, smp});
    auto* d = static_cast<uint8_t*>(dest);
    for (int32_t i = 0; i < bytes; ++i) d[i] = uint8_t(i + 1);
}

TEST(Loader, SampleLoaderSuppliesPlainData) {
    XmSong song_def = two_channel_song();
    song_def.instruments.push_back(XmInstrument{});
    XmInstrument ins;
    ins.samples = {sample8({9, 9, 9}), sample16({7, 7})};
    song_def.instruments.push_back(ins);
    song_def.instruments.push_back(instrument_with(sample8({4})));
    loader_calls.clear();
    std::vector<uint8_t> image = build(song_def);
    Song* song = load_image(image, fake_sample_loader);
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(loader_calls.size(), 3u);
    EXPECT_EQ(loader_calls[0].bytes, 3);
    EXPECT_EQ(loader_calls[0].bits, 8);
    EXPECT_EQ(loader_calls[0].instrument, 1);
    EXPECT_EQ(loader_calls[0].sample, 0);
    EXPECT_EQ(loader_calls[1].bytes, 4);
    EXPECT_EQ(loader_calls[1].bits, 16);
    EXPECT_EQ(loader_calls[1].sample, 1);
    EXPECT_EQ(loader_calls[2].instrument, 2);
    // Plain values: no delta decoding; the stream skipped the file's data.
    const Sample* a = slot_sample(song, 1, 0);
    EXPECT_EQ(a->data[0], 1 * 256);
    EXPECT_EQ(a->data[2], 3 * 256);
    const Sample* b = slot_sample(song, 1, 1);
    EXPECT_EQ(b->data[0], 0x0201);
    EXPECT_EQ(b->data[1], 0x0403);
    EXPECT_EQ(slot_sample(song, 2, 0)->data[0], 256);
    song_free(song);
}

TEST(Loader, SongFreeOfNullIsFalse) { EXPECT_FALSE(song_free(nullptr)); }

XmrLoadError stream_load_reason(const std::vector<uint8_t>& image, int32_t chunk = 1 << 30) {
    HostStream host{&image};
    host.chunk = chunk;
    const XmrStream stream = xmr_stream_of(&host);
    XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
    xmr_song_free(xmr_load_stream(&stream, &error));
    return error;
}

// Images outside the limits: each is refused with its reason, the same from
// memory and through a stream, or loads with the value clamped, as README's
// "Input limits" says. song_load keeps the song interface's rules, the other
// loads FastTracker 2's: where they part, each has its own answer.
TEST(Loader, InputLimits) {
    auto base = [] {
        XmSong s = two_channel_song();
        s.instruments.push_back(instrument_with(sample8({1, 2, 3, 4, 5, 6})));
        return s;
    };
    struct Case {
        const char* name;
        void (*edit)(XmSong&);
        XmrLoadError strict;      // song_load
        XmrLoadError compatible;  // xmr_load_memory, xmr_load_stream
    } cases[] = {
        {"no channels", [](XmSong& s) { s.num_channels = 0; }, XMR_LOAD_BAD_CHANNELS, XMR_LOAD_BAD_CHANNELS},
        {"33 channels", [](XmSong& s) { s.num_channels = 33; }, XMR_LOAD_BAD_CHANNELS, XMR_LOAD_OK},
        {"negative channels", [](XmSong& s) { s.num_channels = -2; }, XMR_LOAD_BAD_CHANNELS, XMR_LOAD_OK},
        {"song length 0", [](XmSong& s) { s.song_length = 0; }, XMR_LOAD_NO_ORDERS, XMR_LOAD_OK},
        {"negative song length", [](XmSong& s) { s.song_length = -1; }, XMR_LOAD_NO_ORDERS,
         XMR_LOAD_NO_ORDERS},
        {"tempo 0", [](XmSong& s) { s.bpm = 0; }, XMR_LOAD_BAD_TEMPO, XMR_LOAD_BAD_TEMPO},
        {"negative tempo", [](XmSong& s) { s.bpm = -5; }, XMR_LOAD_BAD_TEMPO, XMR_LOAD_BAD_TEMPO},
        {"257 patterns", [](XmSong& s) { s.declared_patterns = 257; }, XMR_LOAD_TOO_MANY_PATTERNS,
         XMR_LOAD_TOO_MANY_PATTERNS},
        {"negative instrument count", [](XmSong& s) { s.declared_instruments = 0xFFF0; },
         XMR_LOAD_BAD_INSTRUMENTS, XMR_LOAD_BAD_INSTRUMENTS},
        {"17 samples", [](XmSong& s) { s.instruments[0].declared_samples = 17; },
         XMR_LOAD_TOO_MANY_SAMPLES, XMR_LOAD_OK},
        {"33 samples", [](XmSong& s) { s.instruments[0].declared_samples = 33; },
         XMR_LOAD_TOO_MANY_SAMPLES, XMR_LOAD_MORE_THAN_32_SAMPLES},
        {"32 channels", [](XmSong& s) { s.num_channels = 32; }, XMR_LOAD_OK, XMR_LOAD_OK},
        {"speed 0", [](XmSong& s) { s.speed = 0; }, XMR_LOAD_OK, XMR_LOAD_OK},
    };
    for (const Case& c : cases) {
        XmSong song_def = base();
        c.edit(song_def);
        Loaded l(song_def);
        EXPECT_EQ(l.song != nullptr, c.strict == XMR_LOAD_OK) << c.name;
        XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
        Song* song = xmr_load_memory(l.image.data(), l.image.size(), &error);
        EXPECT_EQ(error, c.compatible) << c.name;
        EXPECT_EQ(song != nullptr, c.compatible == XMR_LOAD_OK) << c.name;
        xmr_song_free(song);
        EXPECT_EQ(stream_load_reason(l.image), c.compatible) << c.name;
    }
}

TEST(Loader, ReasonsForImagesThatAreNoModule) {
    std::vector<uint8_t> image = build(two_channel_song());
    std::vector<uint8_t> not_xm = image;
    not_xm[3] = 'x';
    std::vector<uint8_t> header_past_end = image;
    const uint32_t past_end = uint32_t(image.size());  // 60 + this lies past the end
    std::memcpy(&header_past_end[60], &past_end, 4);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        XmrLoadError reason;
    } cases[] = {
        {"signature", &not_xm, XMR_LOAD_UNKNOWN_FORMAT},
        {"header past the end", &header_past_end, XMR_LOAD_HEADER_PAST_END},
        {"well formed", &image, XMR_LOAD_OK},
    };
    for (const Case& c : cases) {
        XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
        xmr_song_free(xmr_load_memory(c.image->data(), c.image->size(), &error));
        EXPECT_EQ(error, c.reason) << c.name;
        EXPECT_EQ(stream_load_reason(*c.image), c.reason) << c.name;
        EXPECT_EQ(stream_load_reason(*c.image, 3), c.reason) << c.name << ", 3-byte reads";
    }
    XmrLoadError error = XMR_LOAD_OK;
    EXPECT_EQ(xmr_load_memory(nullptr, 10, &error), nullptr);
    EXPECT_EQ(error, XMR_LOAD_CANNOT_OPEN);
    EXPECT_EQ(xmr_load_stream(nullptr, &error), nullptr);
    EXPECT_EQ(error, XMR_LOAD_CANNOT_OPEN);
    // Every reason has its own sentence, and unknown values get one too.
    std::set<std::string> messages;
    for (int e = XMR_LOAD_OK; e <= XMR_LOAD_OUT_OF_MEMORY; ++e)
        messages.insert(xmr_load_error_message(XmrLoadError(e)));
    EXPECT_EQ(messages.size(), size_t(XMR_LOAD_OUT_OF_MEMORY + 1));
    EXPECT_STREQ(xmr_load_error_message(XmrLoadError(99)), "unknown reason");
}

// A host stream is asked for its size once and then read in large pieces:
// a module of many small cells costs a handful of calls, not one per byte.
TEST(Loader, StreamIsReadInLargePieces) {
    XmSong song_def = two_channel_song();
    std::vector<int8_t> values(100000, 3);
    song_def.instruments.push_back(instrument_with(sample8(values)));
    const std::vector<uint8_t> image = build(song_def);
    HostStream host{&image};
    const XmrStream stream = xmr_stream_of(&host);
    Song* song = xmr_load_stream(&stream, nullptr);
    ASSERT_NE(song, nullptr);
    EXPECT_LE(host.reads, 4);
    EXPECT_LE(host.seeks, 4);
    xmr_song_free(song);
}

TEST(Loader, RefusesAHeaderSizeBeyondTheImage) {
    std::vector<uint8_t> image = build(two_channel_song());
    const uint32_t past_end = uint32_t(image.size());  // 60 + this lies past the end
    std::memcpy(&image[60], &past_end, 4);
    Loaded l(image);
    EXPECT_EQ(l.song, nullptr);
}

TEST(Loader, ClampedValues) {
    XmSong song_def = two_channel_song();
    song_def.song_length = 300;
    song_def.restart_position = 300;
    song_def.patterns.push_back(XmPattern{0, {}});  // no rows
    song_def.declared_instruments = 300;             // more than a cell can name
    for (int i = 0; i < 130; ++i) song_def.instruments.push_back(XmInstrument{});
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    EXPECT_EQ(l.song->song_length, 256);
    EXPECT_EQ(l.song->restart_position, 0);
    EXPECT_EQ(l.song->patterns[1].rows, 1);
    EXPECT_EQ(l.song->num_instruments, 128);

    XmSong neg = two_channel_song();
    neg.restart_position = -3;
    Loaded n(neg);
    ASSERT_NE(n.song, nullptr);
    EXPECT_EQ(n.song->restart_position, 0);
}

TEST(Loader, TruncatedLastSampleIsCutAtTheEndOfTheImage) {
    XmSong song_def = two_channel_song();
    std::vector<int8_t> values(1000, 5);
    song_def.instruments.push_back(instrument_with(sample8(values, 1, 100, 800)));
    std::vector<uint8_t> image = build(song_def);
    image.resize(image.size() - 600);  // the last 600 data bytes are missing
    Loaded l(image);
    ASSERT_NE(l.song, nullptr);
    const Sample* s = slot_sample(l.song, 0, 0);
    EXPECT_EQ(s->length, 400u);
    EXPECT_EQ(s->loop_start, 100u);
    EXPECT_EQ(s->loop_length, 300u);
    EXPECT_EQ(s->data[399], 5 * 256);
    EXPECT_EQ(s->data[400], s->data[100]);  // guard frame of the cut loop
}

TEST(Loader, OddSixteenBitByteCountDoesNotShiftTheNextSample) {
    XmSong song_def = two_channel_song();
    XmSample odd = sample16({1000, 2000});
    odd.length = 5;
    odd.data.push_back(0x77);  // the stray fifth byte
    XmInstrument ins;
    ins.samples = {odd, sample8({3, 4})};
    song_def.instruments.push_back(ins);
    Loaded l(song_def);
    ASSERT_NE(l.song, nullptr);
    EXPECT_EQ(slot_sample(l.song, 0, 0)->length, 2u);
    EXPECT_EQ(slot_sample(l.song, 0, 0)->data[1], 2000);
    EXPECT_EQ(slot_sample(l.song, 0, 1)->data[0], 3 * 256);
    EXPECT_EQ(slot_sample(l.song, 0, 1)->data[1], 4 * 256);
}

TEST(Loader, ShortInstrumentHeaderNeverRewindsTheReader) {
    XmSong song_def = two_channel_song();
    XmInstrument ins = instrument_with(sample8({1, 2, 3}));
    ins.header_size = 4;  // claims to end inside its own fields
    song_def.instruments.push_back(ins);
    song_def.instruments.push_back(ins);
    std::vector<uint8_t> image = build(song_def);
    Loaded l(image);
    // Whatever the reader makes of it, it stays inside the image and its
    // records; the sanitizer build checks the rest.
    if (l.song) {
        EXPECT_LE(l.song->num_instruments, 2);
    }
}

// Every prefix of a valid image, and every image with one byte flipped, loads
// or is refused without touching memory outside the loader's records.
TEST(Loader, TruncatedAndCorruptedImagesStayInBounds) {
    XmSong song_def;
    song_def.num_channels = 3;
    song_def.song_length = 2;
    song_def.orders[1] = 1;
    Grid g(3, 3);
    g.at(0, 0) = {49, 1, 0x40, 0x0F, 3};
    g.at(1, 2) = {97, 0, 0, 0, 0};
    song_def.patterns.push_back(g.pattern());
    song_def.patterns.push_back(XmPattern{8, {}});
    XmInstrument ins;
    ins.samples = {sample8({1, 2, 3, 4, 5}, 1, 1, 3), sample16({100, -100, 200}, 2, 0, 2)};
    ins.vol_points = 3;
    ins.vol_type = 7;
    song_def.instruments.push_back(ins);
    const std::vector<uint8_t> image = build(song_def);
    for (size_t cut = 0; cut <= image.size(); ++cut) {
        Loaded l(std::vector<uint8_t>(image.begin(), image.begin() + cut));
        if (cut < 336) {
            EXPECT_EQ(l.song, nullptr) << cut;
        }
    }
    for (size_t at = 17; at < image.size(); ++at) {
        for (uint8_t value : {uint8_t(0), uint8_t(0x7F), uint8_t(0xFF)}) {
            std::vector<uint8_t> bad = image;
            bad[at] = value;
            Loaded l(bad);
        }
    }
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Modules made by musicians: every one loads under the sanitizers.
TEST(Loader, CorpusFilesLoad) {
    const std::filesystem::path dir = corpus_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".xm") continue;
        ++files;
        Loaded l(read_file(entry.path()));
        EXPECT_NE(l.song, nullptr) << entry.path();
    }
    EXPECT_GT(files, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// What other trackers and older FastTracker 2 versions wrote: xmr_load_memory
// and xmr_load_stream read it, song_load keeps to its own rules.

namespace {

Song* load_compatible(const std::vector<uint8_t>& image, XmrLoadError* error = nullptr) {
    XmrLoadError e = XMR_LOAD_OK;
    Song* song = xmr_load_memory(image.data(), image.size(), &e);
    if (error) *error = e;
    return song;
}

// Two seconds of the song with each effect set, left and right interleaved.
std::vector<int16_t> render_both_sets(const Song* song) {
    std::vector<int16_t> out;
    for (XmrEffects effects : {XMR_EFFECTS_COMPLETE, XMR_EFFECTS_REDUCED}) {
        const XmrPlayerOptions options{effects, 0, {}, {}};
        XmrPlayer* player = xmr_player_create_with(song, &options);
        std::vector<int16_t> pcm(size_t(2) * 88200);
        xmr_player_render(player, pcm.data(), 88200);
        xmr_player_free(player);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

std::vector<int16_t> render_image(const std::vector<uint8_t>& image) {
    Song* song = load_compatible(image);
    EXPECT_NE(song, nullptr);
    if (!song) return {};
    std::vector<int16_t> pcm = render_both_sets(song);
    xmr_song_free(song);
    return pcm;
}

bool audible(const std::vector<int16_t>& pcm) {
    return std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; });
}

// Two instruments, notes with volumes and effects on both channels, and a
// second pattern of another length: enough that a layout read wrongly plays
// something else.
XmSong layout_song() {
    XmSong s;
    s.num_channels = 2;
    s.song_length = 2;
    s.orders[1] = 1;
    Grid a(16, 2), b(8, 2);
    a.at(0, 0) = {49, 1, 0x30, 0, 0};
    a.at(4, 1) = {61, 2, 0, 0x0A, 0x02};
    a.at(8, 0) = {52, 2, 0x40, 0x04, 0x34};
    b.at(0, 1) = {37, 1, 0, 0, 0};
    b.at(3, 0) = {97, 0, 0, 0, 0};
    s.patterns = {a.pattern(), b.pattern()};
    std::vector<int8_t> saw, square;
    for (int k = 0; k < 64; ++k) {
        saw.push_back(int8_t(k * 4 - 128));
        square.push_back(k < 32 ? 90 : -90);
    }
    s.instruments.push_back(instrument_with(sample8(saw, 1, 0, 64)));
    XmInstrument two = instrument_with(sample16({3000, -3000, 12000, -12000, 500, -500}, 2, 0, 6));
    two.samples.push_back(sample8(square, 1, 0, 64));
    for (int n = 48; n < 96; ++n) two.note_sample[n] = 1;
    two.vol_points = 2;
    two.vol_env[0] = {0, 64};
    two.vol_env[1] = {20, 10};
    two.vol_type = 1;
    s.instruments.push_back(two);
    return s;
}

}  // namespace

// FastTracker 2.02 and 2.03 put the instruments before the patterns and all
// sample data after them, and 2.02 stores rows less one in a byte: the same
// song in each layout plays the same.
TEST(CompatibleLoader, OlderLayoutsPlayAsTheCurrentOne) {
    XmSong song_def = layout_song();
    const std::vector<int16_t> current = render_image(build(song_def));
    ASSERT_TRUE(audible(current));
    for (uint16_t version : {uint16_t(0x0102), uint16_t(0x0103)}) {
        song_def.version = version;
        const std::vector<uint8_t> image = build(song_def);
        EXPECT_EQ(render_image(image), current) << std::hex << version;
        Song* song = load_compatible(image);
        ASSERT_NE(song, nullptr);
        XmrSongInfo info;
        xmr_song_info(song, &info);
        EXPECT_EQ(info.format_version, version);
        EXPECT_EQ(info.pattern_rows[0], 16);
        EXPECT_EQ(info.pattern_rows[1], 8);
        EXPECT_EQ(info.samples, 3);
        xmr_song_free(song);
    }
}

// Header and pattern-header sizes other than FastTracker 2's, an instrument
// header whose size field is 0 (taken as the full 263 bytes), a longer one,
// and bytes after the last sample: each plays the same as the plain image.
TEST(CompatibleLoader, SizeVariationsPlayAsThePlainImage) {
    const std::vector<int16_t> plain = render_image(build(layout_song()));
    struct Case {
        const char* name;
        void (*edit)(XmSong&);
    } cases[] = {
        {"header size 300", [](XmSong& s) { s.header_size = 300; }},
        {"pattern headers of 13 bytes", [](XmSong& s) { for (XmPattern& p : s.patterns) p.header_length = 13; }},
        {"instrument size field 0", [](XmSong& s) { s.instruments[1].size_field_zero = true; }},
        {"instrument header of 300 bytes", [](XmSong& s) { s.instruments[0].header_size = 300; }},
        {"trailing garbage", [](XmSong& s) { s.trailer = {1, 2, 3, 4, 5, 6, 7}; }},
        {"1.02 with pattern headers of 11 bytes",
         [](XmSong& s) {
             s.version = 0x0102;
             for (XmPattern& p : s.patterns) p.header_length = 11;
         }},
    };
    for (const Case& c : cases) {
        XmSong song_def = layout_song();
        c.edit(song_def);
        EXPECT_EQ(render_image(build(song_def)), plain) << c.name;
    }
}

// An instrument header that ends before the keymap (as some trackers write
// them): the fields it leaves out are zero, so every note plays sample 0
// without envelopes, and the sample headers follow the header where it ends.
TEST(CompatibleLoader, ShortInstrumentHeaderLeavesTheRestZero) {
    XmSong song_def = layout_song();
    XmInstrument& ins = song_def.instruments[1];
    ins.header_size = 33;
    Song* song = load_compatible(build(song_def));
    ASSERT_NE(song, nullptr);
    const Instrument& loaded = song->instruments[1];
    ASSERT_EQ(loaded.num_samples, 2);
    EXPECT_EQ(loaded.xm_keymap[60], 0);
    EXPECT_EQ(loaded.volume_envelope.count, 0);
    EXPECT_EQ(slot_sample(song, 1, 0)->length, 6u);
    EXPECT_EQ(slot_sample(song, 1, 0)->data[2], 12000);
    EXPECT_EQ(slot_sample(song, 1, 1)->data[0], 90 * 256);
    xmr_song_free(song);
}

// Trackers after FastTracker 2 allow up to 32 samples an instrument. Every
// one the keymap reaches plays: a note mapped to sample 22 of 23 sounds as
// the same sample alone in an instrument, in both effect sets.
TEST(CompatibleLoader, InstrumentsOfMoreThanSixteenSamples) {
    auto song_with = [](const XmInstrument& ins) {
        XmSong s;
        s.num_channels = 1;
        Grid g(8, 1);
        g.at(0, 0) = {49, 1, 0, 0, 0};
        g.at(4, 0) = {53, 1, 0, 0, 0};
        s.patterns = {g.pattern()};
        s.instruments = {ins};
        return s;
    };
    std::vector<int8_t> wave;
    for (int k = 0; k < 50; ++k) wave.push_back(int8_t((k * 37) % 200 - 100));
    XmInstrument many;
    for (int j = 0; j < 23; ++j) many.samples.push_back(sample8({int8_t(j), int8_t(-j)}, 1, 0, 2));
    many.samples[22] = sample8(wave, 1, 0, 50);
    many.samples[22].relative_note = 3;
    for (int n = 0; n < 96; ++n) many.note_sample[n] = n < 60 ? 22 : 5;  // both notes: 22

    const std::vector<uint8_t> image = build(song_with(many));
    Loaded strict(image);
    EXPECT_EQ(strict.song, nullptr);  // the song interface refuses more than 16

    XmSample alone = many.samples[22];
    const std::vector<int16_t> expected = render_image(build(song_with(instrument_with(alone))));
    ASSERT_TRUE(audible(expected));
    EXPECT_EQ(render_image(image), expected);

    Song* song = load_compatible(image);
    ASSERT_NE(song, nullptr);
    XmrSongInfo info;
    xmr_song_info(song, &info);
    EXPECT_EQ(info.samples, 23);
    EXPECT_EQ(info.unreachable_samples, 21);  // only 22 and 5 are mapped
    xmr_song_free(song);
}

// ModPlug's ADPCM: 16 signed deltas, then a 4-bit index per frame, low
// nibble first, summed in 8 bits.
TEST(CompatibleLoader, AdpcmSamplesDecodeToKnownFrames) {
    XmSample s;
    s.reserved = 0xAD;
    s.length = 5;  // frames
    const int8_t table[16] = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
    for (int8_t d : table) s.data.push_back(uint8_t(d));
    // Indices 6, 7, 7, 15, 3: deltas 32, 64, 64, -128, 4.
    s.data.push_back(0x76);
    s.data.push_back(0xF7);
    s.data.push_back(0x03);
    s.type = 1;
    s.loop_start = 1;
    s.loop_length = 4;
    XmSong song_def = two_channel_song();
    song_def.instruments.push_back(instrument_with(s));
    XmSample after = sample8({5, 6});  // must start right after the ADPCM bytes
    song_def.instruments[0].samples.push_back(after);
    song_def.trailer = {'t', 'e', 'x', 't', 4, 0, 0, 0, 'h', 'i', '!', '!'};
    const std::vector<uint8_t> image = build(song_def);
    Song* song = load_compatible(image);
    ASSERT_NE(song, nullptr);
    const Sample* loaded = slot_sample(song, 0, 0);
    ASSERT_EQ(loaded->length, 5u);
    // 32, 96, 160 = -96 in 8 bits, -96 - 128 = 32 wrapped, 36.
    const int16_t frames[] = {32 * 256, 96 * 256, -96 * 256, 32 * 256, 36 * 256};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(loaded->data[k], frames[k]) << k;
    EXPECT_EQ(loaded->data[5], loaded->data[1]);  // the forward loop's guard frame
    EXPECT_EQ(slot_sample(song, 0, 1)->data[1], 6 * 256);
    XmrSongInfo info;
    xmr_song_info(song, &info);
    EXPECT_TRUE(info.extension_chunks);
    xmr_song_free(song);

    // The song interface knows no ADPCM: the same bytes are 8-bit deltas.
    Loaded strict(image);
    ASSERT_NE(strict.song, nullptr);
    EXPECT_EQ(slot_sample(strict.song, 0, 0)->data[0], 0);
}

// Stereo samples: the left frames, then the right ones, each delta-coded; the
// engine plays their mean, as FastTracker 2 clones play them.
TEST(CompatibleLoader, StereoSamplesPlayTheirMean) {
    XmSample s8 = sample8({}, 1, 2, 6);  // loop in bytes of both channels
    s8.data = delta8({10, 20, -30, 100});
    const std::vector<uint8_t> right = delta8({-10, 21, 31, 100});
    s8.data.insert(s8.data.end(), right.begin(), right.end());
    s8.length = 8;
    s8.type |= 32;
    XmSample s16 = sample16({}, 2, 0, 2);
    s16.data = delta16({32767, -32768, 5});
    const std::vector<uint8_t> right16 = delta16({32767, -32767, -6});
    s16.data.insert(s16.data.end(), right16.begin(), right16.end());
    s16.length = 12;
    s16.loop_start = 0;
    s16.loop_length = 12;  // bytes of both channels: 3 frames
    s16.type = 16 | 32 | 2;
    XmSong song_def = two_channel_song();
    XmInstrument ins;
    ins.samples = {s8, s16, sample8({7})};
    song_def.instruments.push_back(ins);
    Song* song = load_compatible(build(song_def));
    ASSERT_NE(song, nullptr);
    const Sample* a = slot_sample(song, 0, 0);
    ASSERT_EQ(a->length, 4u);
    EXPECT_EQ(a->loop_start, 1u);
    EXPECT_EQ(a->loop_length, 3u);
    const int16_t mean8[] = {0, 5248, 128, 25600};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a->data[k], mean8[k]) << k;
    EXPECT_EQ(a->data[4], a->data[1]);
    const Sample* b = slot_sample(song, 0, 1);
    ASSERT_EQ(b->length, 3u);
    EXPECT_EQ(b->loop_length, 3u);
    EXPECT_EQ(b->loop_mode, LOOP_PINGPONG);
    const int16_t mean16[] = {32767, -32768, -1};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(b->data[k], mean16[k]) << k;
    EXPECT_EQ(slot_sample(song, 0, 2)->data[0], 7 * 256);
    xmr_song_free(song);
}

// OpenMPT writes up to 127 channels; FastTracker 2 plays the first 32, and
// the cells of the others are read past, so the rows stay in step.
TEST(CompatibleLoader, ChannelsBeyondThirtyTwoAreReadPast) {
    XmSong song_def;
    song_def.num_channels = 34;
    Grid g(3, 34);
    for (int row = 0; row < 3; ++row) {
        g.at(row, 0) = {uint8_t(49 + row), 1, 0, 0, 0};
        g.at(row, 31) = {uint8_t(60 + row), 0, 0x20, 0, 0};
        g.at(row, 33) = {uint8_t(70 + row), 1, 0x30, 0x0F, 3};
    }
    song_def.patterns = {g.pattern()};
    song_def.instruments.push_back(instrument_with(sample8({1, 2, 3})));
    Song* song = load_compatible(build(song_def));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->num_channels, 32);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(cell(song, 0, row, 0)[CELL_NOTE], 49 + row);
        EXPECT_EQ(cell(song, 0, row, 31)[CELL_NOTE], 60 + row);
        EXPECT_EQ(cell(song, 0, row, 31)[CELL_VOLUME], 0x20);
    }
    xmr_song_free(song);
}

// Damaged images in the new layouts: each is refused with its reason or
// loads, reading nothing outside the image (the sanitizer build checks the
// bounds), and every prefix of each loads or is refused.
TEST(CompatibleLoader, MalformedImagesLoadSafelyOrAreRefused) {
    struct Case {
        const char* name;
        void (*edit)(XmSong&);
        XmrLoadError reason;
    } cases[] = {
        {"1.02 with 33 samples", [](XmSong& s) {
             s.version = 0x0102;
             s.instruments[1].declared_samples = 33;
         }, XMR_LOAD_MORE_THAN_32_SAMPLES},
        {"1.03 with 131 instruments, 128 kept", [](XmSong& s) {
             s.version = 0x0103;
             s.instruments.resize(131);
         }, XMR_LOAD_OK},
        {"1.03 declaring more instruments than it has", [](XmSong& s) {
             s.version = 0x0103;
             s.declared_instruments = 200;  // headers read from the patterns
         }, XMR_LOAD_MORE_THAN_32_SAMPLES},
        {"ADPCM longer than the image", [](XmSong& s) {
             s.instruments[0].samples[0].reserved = 0xAD;
             s.instruments[0].samples[0].length = 0x7FFFFFFF;
         }, XMR_LOAD_OK},
        {"stereo 16-bit of odd length", [](XmSong& s) {
             s.instruments[1].samples[0].type |= 32;
             s.instruments[1].samples[0].length = 11;
         }, XMR_LOAD_OK},
        {"instrument size field 1", [](XmSong& s) { s.instruments[0].header_size = 1; }, XMR_LOAD_OK},
        {"1.02 pattern of 0 stored rows", [](XmSong& s) {
             s.version = 0x0102;
             s.patterns[1].rows = 0;
         }, XMR_LOAD_OK},
    };
    for (const Case& c : cases) {
        XmSong song_def = layout_song();
        c.edit(song_def);
        const std::vector<uint8_t> image = build(song_def);
        XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
        Song* song = load_compatible(image, &error);
        EXPECT_EQ(error, c.reason) << c.name;
        if (song) render_both_sets(song);
        xmr_song_free(song);
        EXPECT_EQ(stream_load_reason(image), c.reason) << c.name;
        for (size_t cut = 0; cut < image.size(); cut += 7) {
            const std::vector<uint8_t> part(image.begin(), image.begin() + cut);
            xmr_song_free(load_compatible(part));
        }
    }
}

// FastTracker 2's own files read the same under both rules: each corpus
// module, loaded by song_load and by xmr_load_memory, sounds the same in
// both effect sets (and the built-in song too).
TEST(CompatibleLoader, FastTracker2FilesLoadAlikeUnderBothRules) {
    std::vector<std::vector<uint8_t>> images;
    images.push_back(read_file(std::filesystem::path(XMRING_SOURCE_DIR) / "stream" / "embedded_song.xm"));
    const std::filesystem::path dir = corpus_dir();
    if (std::filesystem::is_directory(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".xm") images.push_back(read_file(entry.path()));
    for (const std::vector<uint8_t>& image : images) {
        Loaded strict(image);
        ASSERT_NE(strict.song, nullptr);
        const std::vector<int16_t> expected = render_both_sets(strict.song);
        EXPECT_EQ(render_image(image), expected) << strict.song->title;
    }
}

// ---------------------------------------------------------------------------
// A song's pattern cells through the public API.

namespace {

// Three channels; pattern 0 packed field by field, pattern 1 with a cell in
// the full five-byte form; the order list also names pattern 3, which the
// file does not store.
XmSong cells_song(Grid* a, Grid* b) {
    a->at(0, 0) = {49, 1, 0x40, 0x0C, 0x20};
    a->at(1, 2) = {XMR_NOTE_KEY_OFF, 0, 0, 0, 0};
    a->at(4, 1) = {0, 128, 0x6F, 0x21, 0x12};
    b->at(1, 2) = {96, 2, 0xC8, 0x14, 0x05};
    b->at(0, 1) = {0, 0, 0, 0, 0x37};
    XmSong s;
    s.num_channels = 3;
    s.song_length = 3;
    s.orders[1] = 1;
    s.orders[2] = 3;
    s.patterns = {a->pattern(), XmPattern{uint16_t(b->rows), pack_cells(b->cells)}};
    return s;
}

bool same_cell(const XmrCell& got, const Cell& want) {
    return got.note == want.note && got.instrument == want.instrument && got.volume == want.volume &&
           got.effect == want.effect && got.param == want.param;
}

}  // namespace

// Every load gives the file's bytes back, key-off as 97; patterns the order
// list names beyond the file's are empty, of 64 rows; rows and patterns the
// song does not have give nothing and leave the caller's cells alone.
TEST(PatternCells, AreTheFilesBytesFromEveryLoad) {
    Grid a(5, 3), b(2, 3);
    const std::vector<uint8_t> image = build(cells_song(&a, &b));
    HostStream host{&image};
    const XmrStream stream = xmr_stream_of(&host);
    Loaded strict(image);
    Song* from_memory = xmr_load_memory(image.data(), image.size(), nullptr);
    Song* from_stream = xmr_load_stream(&stream, nullptr);
    const Song* songs[] = {strict.song, from_memory, from_stream};
    for (const Song* song : songs) {
        ASSERT_NE(song, nullptr);
        for (const auto& [pattern, grid] : {std::pair{0, &a}, std::pair{1, &b}}) {
            ASSERT_EQ(xmr_song_pattern_rows(song, pattern), grid->rows);
            for (int row = 0; row < grid->rows; ++row) {
                XmrCell cells[XMR_MAX_CHANNELS];
                ASSERT_EQ(xmr_song_pattern_row(song, pattern, row, cells), 3);
                for (int c = 0; c < 3; ++c)
                    EXPECT_TRUE(same_cell(cells[c], grid->at(row, c)))
                        << "pattern " << pattern << " row " << row << " channel " << c;
            }
        }
        for (int pattern : {2, 3}) {
            ASSERT_EQ(xmr_song_pattern_rows(song, pattern), 64);
            XmrCell cells[XMR_MAX_CHANNELS];
            ASSERT_EQ(xmr_song_pattern_row(song, pattern, 63, cells), 3);
            for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_cell(cells[c], Cell{}));
        }
        struct Outside {
            int pattern, row;
        } outside[] = {{-1, 0}, {4, 0}, {0, -1}, {0, 5}, {1, 2}, {3, 64}};
        for (const Outside& o : outside) {
            XmrCell cells[XMR_MAX_CHANNELS];
            std::memset(cells, 0xEE, sizeof cells);
            EXPECT_EQ(xmr_song_pattern_row(song, o.pattern, o.row, cells), 0) << o.pattern << " " << o.row;
            EXPECT_EQ(cells[0].note, 0xEE);
        }
        EXPECT_EQ(xmr_song_pattern_rows(song, 4), 0);
    }
    EXPECT_EQ(xmr_song_pattern_rows(nullptr, 0), 0);
    XmrCell cells[XMR_MAX_CHANNELS];
    EXPECT_EQ(xmr_song_pattern_row(nullptr, 0, 0, cells), 0);
    xmr_song_free(from_memory);
    xmr_song_free(from_stream);
}

// A file of 34 channels: its rows come back as the first 32 channels, each in
// its place, the cells of the last two read past.
TEST(PatternCells, OfTheFirstThirtyTwoOfMoreChannels) {
    XmSong song_def;
    song_def.num_channels = 34;
    Grid g(2, 34);
    for (int c = 0; c < 34; ++c) g.at(1, c) = {uint8_t(1 + c), uint8_t(c + 1), 0x10, 0, uint8_t(c)};
    song_def.patterns = {g.pattern()};
    const std::vector<uint8_t> image = build(song_def);
    Song* song = xmr_load_memory(image.data(), image.size(), nullptr);
    ASSERT_NE(song, nullptr);
    // The array has room for 64; the entries past the channels played are
    // left alone.
    const XmrCell untouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    XmrCell cells[XMR_MAX_CHANNELS];
    std::fill(std::begin(cells), std::end(cells), untouched);
    ASSERT_EQ(xmr_song_pattern_row(song, 0, 1, cells), MAX_CHANNELS);
    for (int c = 0; c < MAX_CHANNELS; ++c) EXPECT_TRUE(same_cell(cells[c], g.at(1, c))) << c;
    ASSERT_EQ(xmr_song_pattern_row(song, 0, 0, cells), MAX_CHANNELS);
    for (int c = 0; c < MAX_CHANNELS; ++c) EXPECT_TRUE(same_cell(cells[c], Cell{})) << c;
    for (int c = MAX_CHANNELS; c < XMR_MAX_CHANNELS; ++c)
        EXPECT_EQ(std::memcmp(&cells[c], &untouched, sizeof untouched), 0) << c;
    xmr_song_free(song);
}

// XM's key-off is a note event in the records, apart from the notes; the
// file's 97, and the 255 that the players read alike, come back from the
// pattern reads as XMR_NOTE_KEY_OFF, wherever they stand, and play alike.
TEST(PatternCells, KeyOffsReadBackAsKeyOffsAndPlayAlike) {
    // A looped sample whose volume envelope holds at its sustain point until
    // the key-off, so that the key-off is heard.
    std::vector<int8_t> wave;
    for (int k = 0; k < 32; ++k) wave.push_back(k < 16 ? 80 : -80);
    XmInstrument ins = instrument_with(sample8(wave, 1, 0, 32));
    ins.vol_points = 3;
    ins.vol_env[0] = {0, 64};
    ins.vol_env[1] = {4, 48};
    ins.vol_env[2] = {20, 0};
    ins.vol_sustain = 1;
    ins.vol_type = ENV_ON | ENV_SUSTAIN;
    const auto song_with_key_offs = [&](uint8_t first, uint8_t second) {
        XmSong s;
        s.num_channels = 2;
        s.song_length = 2;
        s.orders[1] = 1;
        Grid a(16, 2), b(16, 2);
        a.at(0, 0) = {49, 1, 0, 0, 0};
        a.at(0, 1) = {56, 1, 0, 0, 0};
        a.at(6, 0) = {first, 0, 0, 0, 0};
        b.at(0, 1) = {61, 1, 0, 0, 0};
        b.at(3, 1) = {second, 0, 0, 0, 0};
        b.at(9, 0) = {second, 0, 0, 0, 0};
        s.patterns = {a.pattern(), b.pattern()};
        s.instruments = {ins};
        return build(s);
    };
    const std::vector<int16_t> silent_after = render_image(song_with_key_offs(97, 97));
    EXPECT_NE(render_image(song_with_key_offs(0, 0)), silent_after);  // the key-offs are heard
    for (const auto& [first, second] : {std::pair{97, 255}, std::pair{255, 97}, std::pair{255, 255}}) {
        const std::vector<uint8_t> image = song_with_key_offs(uint8_t(first), uint8_t(second));
        Loaded strict(image);
        Song* compatible = load_compatible(image);
        for (const Song* song : {static_cast<const Song*>(strict.song), static_cast<const Song*>(compatible)}) {
            ASSERT_NE(song, nullptr);
            XmrCell cells[XMR_MAX_CHANNELS];
            ASSERT_EQ(xmr_song_pattern_row(song, 0, 6, cells), 2);
            EXPECT_EQ(cells[0].note, XMR_NOTE_KEY_OFF);
            ASSERT_EQ(xmr_song_pattern_row(song, 1, 3, cells), 2);
            EXPECT_EQ(cells[1].note, XMR_NOTE_KEY_OFF);
            ASSERT_EQ(xmr_song_pattern_row(song, 1, 9, cells), 2);
            EXPECT_EQ(cells[0].note, XMR_NOTE_KEY_OFF);
            EXPECT_EQ(cells[1].note, 0);
        }
        EXPECT_EQ(render_both_sets(strict.song), silent_after) << first << " " << second;
        EXPECT_EQ(render_both_sets(compatible), silent_after) << first << " " << second;
        xmr_song_free(compatible);
    }
}

// Each XM instrument's note map: all 120 notes map to themselves; the 96 of
// the keymap to the sample FastTracker 2 reads for the slot (its low four
// bits, five for more than 16 samples), or none past the instrument's own;
// the notes above to none. The samples are the song's, in the instruments'
// order.
TEST(Loader, NoteMapsFollowTheKeymapsSlots) {
    XmSong song_def = two_channel_song();
    song_def.instruments.push_back(instrument_with(sample8({1})));
    XmInstrument three;
    for (int j = 0; j < 3; ++j) three.samples.push_back(sample8({int8_t(10 + j)}));
    XmInstrument many;
    for (int j = 0; j < 18; ++j) many.samples.push_back(sample8({int8_t(40 + j)}));
    const struct {
        int note;
        uint8_t slot;
        int three, many;  // the slot each instrument plays, -1 for none
    } keymap[] = {
        {1, 0, 0, 0},     {11, 2, 2, 2},    {12, 17, 1, 17}, {13, 5, -1, 5},
        {14, 19, -1, -1}, {15, 33, 1, 1},   {96, 2, 2, 2},
    };
    for (const auto& k : keymap) three.note_sample[k.note - 1] = many.note_sample[k.note - 1] = k.slot;
    song_def.instruments.push_back(three);
    song_def.instruments.push_back(many);
    Song* song = load_compatible(build(song_def));
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->num_samples, 1 + 3 + 18);
    for (const int i : {1, 2}) {
        const Instrument& ins = song->instruments[i];
        EXPECT_EQ(ins.first_sample, i == 1 ? 1 : 4);
        for (int n = 1; n <= NOTE_MAP_NOTES; ++n) EXPECT_EQ(ins.note_map[n - 1].note, n) << i << " " << n;
        for (const auto& k : keymap) {
            const int slot = i == 1 ? k.three : k.many;
            const Sample* expected = slot < 0 ? nullptr : slot_sample(song, i, slot);
            EXPECT_EQ(instrument_sample_for(song, &ins, k.note), expected) << i << " note " << k.note;
            if (expected) {
                EXPECT_EQ(expected->data[0], (i == 1 ? 10 : 40) * 256 + slot * 256);
            }
        }
        for (int n = KEYMAP_NOTES + 1; n <= NOTE_MAP_NOTES; ++n)
            EXPECT_EQ(instrument_sample_for(song, &ins, n), nullptr) << i << " " << n;
    }
    // The samples no note reaches, as hosts see them: none of the first two
    // instruments'; 13 of the third's 18 (slots 0, 1, 2, 5 and 17 are
    // reached).
    XmrSongInfo info;
    xmr_song_info(song, &info);
    EXPECT_EQ(info.samples, 22);
    EXPECT_EQ(info.unreachable_samples, 13);
    xmr_song_free(song);
}

// The formats' table tries XM, then S3M, then MOD: an image that two tests
// would take is read as the earlier format's.
TEST(Loader, FormatsAreTriedInTheTablesOrder) {
    XmSong xm_def = two_channel_song();
    xm_def.instruments.push_back(instrument_with(sample8(std::vector<int8_t>(1200, 20))));
    S3mSong s3m_def;
    S3mInstrument s3m_sample;
    s3m_sample.data.assign(1200, 0x00);  // zeros, over which a MOD header holds together
    s3m_def.instruments.push_back(s3m_sample);
    modtest::ModSong mod_def;
    mod_def.samples.push_back(modtest::ModSample{});
    mod_def.samples[0].data.assign(64, 30);
    // S3M's file type and signature, and MOD's signature, over any image.
    const auto with_scrm = [](std::vector<uint8_t> image) {
        image[29] = 16;
        std::memcpy(&image[44], "SCRM", 4);
        return image;
    };
    const auto with_mk = [](std::vector<uint8_t> image) {
        if (image.size() < 1084) image.resize(1084);
        std::memcpy(&image[1080], "M.K.", 4);
        return image;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        XmrFormat format;
    } cases[] = {
        {"XM with S3M's signature", with_scrm(build(xm_def)), XMR_FORMAT_XM},
        {"XM with MOD's signature", with_mk(build(xm_def)), XMR_FORMAT_XM},
        {"S3M with MOD's signature", with_mk(build_s3m(s3m_def)), XMR_FORMAT_S3M},
        {"MOD", modtest::build(mod_def), XMR_FORMAT_MOD},
    };
    for (const auto& c : cases) {
        XmrLoadError error = XMR_LOAD_OK;
        Song* song = load_compatible(c.image, &error);
        ASSERT_NE(song, nullptr) << c.name << ": " << xmr_load_error_message(error);
        XmrSongInfo info;
        xmr_song_info(song, &info);
        EXPECT_EQ(info.format, c.format) << c.name;
        xmr_song_free(song);
    }
    // S3M's signature without its file type is no S3M module: the image
    // goes on to MOD's test.
    std::vector<uint8_t> mod = modtest::build(mod_def);
    std::memcpy(&mod[44], "SCRM", 4);
    mod[29] = 15;
    Song* song = load_compatible(mod);
    ASSERT_NE(song, nullptr);
    XmrSongInfo info;
    xmr_song_info(song, &info);
    EXPECT_EQ(info.format, XMR_FORMAT_MOD);
    xmr_song_free(song);
}
