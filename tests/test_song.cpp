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

#include "song/song.h"
#include "stream/stream.h"
#include "support/corpus.h"
#include "support/host_stream.h"
#include "support/xm_writer.h"

using namespace xmtest;

namespace {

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
        0x80 | 2 | 4 | 16, 200, 0x40, 0x37,  // instrument 200 is out of range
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
        {0, 2, {255, 0, 0, 0x14, 0}},  {0, 3, {0, 0, 0x40, 0, 0x37}},
        {1, 0, {96, 128, 0x10, 0x0F, 0x20}}, {1, 1, {0, 0, 0, 0, 0}},
    };
    for (const Expect& e : table)
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(cell(s, 0, e.row, e.ch)[b], e.bytes[b]) << "row " << e.row << " ch " << e.ch
                                                              << " byte " << b;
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
    EXPECT_EQ(l.song->instruments[0].samples[0]->length, 3u);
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
    for (const Sample* s : none.samples) EXPECT_EQ(s, &empty_sample);
    const Instrument& ins = l.song->instruments[1];
    EXPECT_EQ(ins.num_samples, 3);
    EXPECT_EQ(ins.note_sample[10], 2);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(ins.samples[j]->data[0], (j + 1) * 256);
    for (int j = 3; j < 16; ++j) EXPECT_EQ(ins.samples[j], &empty_sample);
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
        const Sample* s = l.song->instruments[0].samples[0];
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
    const Sample* a = l.song->instruments[0].samples[0];
    const Sample* b = l.song->instruments[0].samples[1];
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
    EXPECT_EQ(i.vol_type & ENV_ON, 0);  // off for the reduced set
    EXPECT_EQ(i.vol_type, 1 << ENV_SHORT_SHIFT);
    EXPECT_EQ(i.pan_type, 3);
    EXPECT_EQ(i.vol_env[0].y, 64);
    EXPECT_EQ(i.fadeout, uint16_t(80000));
    EXPECT_EQ(i.vib_type, 2);
    EXPECT_EQ(i.vib_sweep, 3);
    EXPECT_EQ(i.vib_depth, 4);
    EXPECT_EQ(i.vib_rate, 5);
    EXPECT_EQ(i.vol_sustain, 7);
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
    const Sample* a = song->instruments[1].samples[0];
    EXPECT_EQ(a->data[0], 1 * 256);
    EXPECT_EQ(a->data[2], 3 * 256);
    const Sample* b = song->instruments[1].samples[1];
    EXPECT_EQ(b->data[0], 0x0201);
    EXPECT_EQ(b->data[1], 0x0403);
    EXPECT_EQ(song->instruments[2].samples[0]->data[0], 256);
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
// memory, through a stream and (as a null song) through the stream table, or
// loads with the value clamped, as README's "Input limits" says.
TEST(Loader, InputLimits) {
    auto base = [] {
        XmSong s = two_channel_song();
        s.instruments.push_back(instrument_with(sample8({1, 2, 3, 4, 5, 6})));
        return s;
    };
    struct Case {
        const char* name;
        void (*edit)(XmSong&);
        XmrLoadError reason;
    } cases[] = {
        {"no channels", [](XmSong& s) { s.num_channels = 0; }, XMR_LOAD_BAD_CHANNELS},
        {"33 channels", [](XmSong& s) { s.num_channels = 33; }, XMR_LOAD_BAD_CHANNELS},
        {"negative channels", [](XmSong& s) { s.num_channels = -2; }, XMR_LOAD_BAD_CHANNELS},
        {"song length 0", [](XmSong& s) { s.song_length = 0; }, XMR_LOAD_NO_ORDERS},
        {"negative song length", [](XmSong& s) { s.song_length = -1; }, XMR_LOAD_NO_ORDERS},
        {"tempo 0", [](XmSong& s) { s.bpm = 0; }, XMR_LOAD_BAD_TEMPO},
        {"negative tempo", [](XmSong& s) { s.bpm = -5; }, XMR_LOAD_BAD_TEMPO},
        {"257 patterns", [](XmSong& s) { s.declared_patterns = 257; }, XMR_LOAD_TOO_MANY_PATTERNS},
        {"negative instrument count", [](XmSong& s) { s.declared_instruments = 0xFFF0; },
         XMR_LOAD_BAD_INSTRUMENTS},
        {"17 samples", [](XmSong& s) { s.instruments[0].declared_samples = 17; },
         XMR_LOAD_TOO_MANY_SAMPLES},
        {"32 channels", [](XmSong& s) { s.num_channels = 32; }, XMR_LOAD_OK},
        {"speed 0", [](XmSong& s) { s.speed = 0; }, XMR_LOAD_OK},
    };
    for (const Case& c : cases) {
        XmSong song_def = base();
        c.edit(song_def);
        Loaded l(song_def);
        EXPECT_EQ(l.song != nullptr, c.reason == XMR_LOAD_OK) << c.name;
        XmrLoadError error = XMR_LOAD_OUT_OF_MEMORY;
        Song* song = xmr_load_memory(l.image.data(), l.image.size(), &error);
        EXPECT_EQ(error, c.reason) << c.name;
        EXPECT_EQ(song != nullptr, c.reason == XMR_LOAD_OK) << c.name;
        xmr_song_free(song);
        EXPECT_EQ(stream_load_reason(l.image), c.reason) << c.name;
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
        {"signature", &not_xm, XMR_LOAD_NOT_XM},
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
    const Sample* s = l.song->instruments[0].samples[0];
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
    EXPECT_EQ(l.song->instruments[0].samples[0]->length, 2u);
    EXPECT_EQ(l.song->instruments[0].samples[0]->data[1], 2000);
    EXPECT_EQ(l.song->instruments[0].samples[1]->data[0], 3 * 256);
    EXPECT_EQ(l.song->instruments[0].samples[1]->data[1], 4 * 256);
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
