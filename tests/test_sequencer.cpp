// The sequencer tick by tick: the tick clock and order walk, row latching,
// the tick effects, envelopes, fadeout, auto-vibrato and the channel-to-voice
// update. Expected values are worked out by hand from the rules, so each
// table carries its own answer. The release preset builds this at -O3, which
// is where the rounding-sensitive cases (pow2, tick lengths, voice volumes)
// have to hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

#include "base/rounding.h"
#include "mixer/voice.h"
#include "sequencer/channel.h"
#include "sequencer/sequencer.h"
#include "sequencer/sequencer_internal.h"
#include "sequencer/sine_tables.h"
#include "song/song.h"
#include "support/corpus.h"
#include "support/xm_writer.h"

namespace {

// The voice table and the sequencer the tests play on; named as the
// sequencer's fields are.
VoiceTable table;
Sequencer sequencer;
Sequencer* const seq = &sequencer;
Voice (&voices)[NUM_VOICES] = table.voices;
Channel (&channels)[MAX_CHANNELS] = sequencer.channels;

using xmtest::Cell;
using xmtest::Grid;

constexpr uint8_t KEY_OFF_IN_FILE = 97;
constexpr uint8_t C4 = 49;  // 0-based 48: period 4608 linear, 1712 Amiga

// --- Songs built with the XM writer and started the way playback starts ---

// A forward-looped sample, so a triggered voice keeps its sample.
xmtest::XmSample tone(uint8_t volume = 64, uint8_t panning = 128, int8_t relative_note = 0,
                      int8_t finetune = 0) {
    xmtest::XmSample s = xmtest::sample8(std::vector<int8_t>(16, 32), 1, 0, 16);
    s.volume = volume;
    s.panning = panning;
    s.relative_note = relative_note;
    s.finetune = finetune;
    return s;
}

xmtest::XmSong song_of(const std::vector<Grid>& grids, const std::vector<xmtest::XmInstrument>& instruments,
                       int16_t speed = 6, bool linear = true, int16_t bpm = 125) {
    xmtest::XmSong s;
    s.num_channels = int16_t(grids[0].channels);
    s.song_length = int16_t(grids.size());
    for (size_t i = 0; i < grids.size(); ++i) {
        s.orders[i] = uint8_t(i);
        s.patterns.push_back(grids[i].pattern());
    }
    s.instruments = instruments;
    s.flags = linear ? 1 : 0;
    s.speed = speed;
    s.bpm = bpm;
    return s;
}

// What every play does to the sequencer's and the mixer's state. Channels
// beyond the song's are cleared too, so no test sees another's.
void start_playing(Song* song) {
    std::memset(static_cast<void*>(channels), 0, sizeof channels);
    voice_table_reset(&table);
    seq_start(seq, song, &table);
}

class SequencerPlaying : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    Song* song = nullptr;

    bool play(const xmtest::XmSong& xs) {
        image = xmtest::build(xs);
        song = xmtest::load_image(image);
        if (song) start_playing(song);
        return song != nullptr;
    }
    void TearDown() override {
        if (song) song_free(song);
    }
    // One tick, returning channel 0 as it stands afterwards.
    const Channel& tick(int c = 0) {
        seq_tick(seq);
        return channels[c];
    }
    const Sample* sample_of(int instrument, int slot = 0) const {
        return song->instruments[instrument].samples[slot];
    }
};

// --- Tick clock and song position ---

TEST(TickLength, FramesPerTickAtTempo) {
    struct Case {
        int32_t bpm, frames;
    } cases[] = {
        {125, 882}, {100, 1103},  // 1102.5 exactly: the single-precision 0.4 and 0.001 push it up
        {32, 3445}, {200, 551}, {255, 432}, {1, 110250}, {32767, 3},
        {0, 110250}, {-5, 110250},  // no tick below one frame: tempo limited to 1
    };
    for (const Case& c : cases) EXPECT_EQ(seq_tick_frames(c.bpm, MIX_RATE), c.frames) << "bpm " << c.bpm;
    // Over the whole 16-bit range: 110250 / bpm rounded half up.
    for (int32_t bpm = 1; bpm <= 32767; ++bpm)
        ASSERT_EQ(seq_tick_frames(bpm, MIX_RATE), (2 * 110250 + bpm) / (2 * bpm)) << "bpm " << bpm;
}

TEST_F(SequencerPlaying, OrderWalkWrapsToRestartPosition) {
    // Pattern 0 has 2 rows, pattern 1 has 3; orders 0 1 0, restart at 1.
    xmtest::XmSong xs = song_of({Grid(2, 1), Grid(3, 1)}, {}, 2);
    xs.song_length = 3;
    xs.orders[2] = 0;
    xs.restart_position = 1;
    ASSERT_TRUE(play(xs));
    struct After {
        int order, row, tick, next_order, next_row;
    } expected[] = {
        {0, 0, 1, -1, 1}, {0, 0, 0, -1, 1}, {0, 1, 1, 1, 0},  {0, 1, 0, 1, 0},
        {1, 0, 1, -1, 1}, {1, 0, 0, -1, 1}, {1, 1, 1, -1, 2}, {1, 1, 0, -1, 2},
        {1, 2, 1, 2, 0},  {1, 2, 0, 2, 0},  {2, 0, 1, -1, 1}, {2, 0, 0, -1, 1},
        {2, 1, 1, 1, 0},  {2, 1, 0, 1, 0},  {1, 0, 1, -1, 1}, {1, 0, 0, -1, 1},
        {1, 1, 1, -1, 2},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        seq_tick(seq);
        const After& e = expected[i];
        EXPECT_EQ(seq->order, e.order) << "call " << i;
        EXPECT_EQ(seq->row, e.row) << "call " << i;
        EXPECT_EQ(seq->tick, e.tick) << "call " << i;
        EXPECT_EQ(seq->next_order, e.next_order) << "call " << i;
        EXPECT_EQ(seq->next_row, e.next_row) << "call " << i;
    }
}

TEST_F(SequencerPlaying, SpeedCommandAppliesToItsOwnRow) {
    // Row 0 carries the F command; rows 1.. carry a volume slide that only
    // the ticks after the first can apply.
    struct Case {
        uint8_t param;
        int32_t speed_after;
        int row_ticks_at[4];  // calls that start rows 0..3
        int32_t volume_after_8_calls;
    } cases[] = {
        {0x03, 3, {0, 3, 6, 9}, 64 - 3},     // slides on calls 4, 5 and 7
        {0x01, 1, {0, 1, 2, 3}, 64},         // no tick after the first exists
        {0x00, 0, {0, 1, 2, 3}, 64},         // speed 0 acts like speed 1
        {0x1F, 31, {0, 31, 62, 93}, 64},     // row 0 only: no slide yet
    };
    for (const Case& c : cases) {
        Grid g(8, 1);
        g.at(0, 0) = Cell{C4, 1, 0, 0xF, c.param};
        for (int r = 1; r < 8; ++r) g.at(r, 0) = Cell{0, 0, 0, 0xA, 0x01};
        ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())})));
        std::vector<int> row_starts;
        int32_t volume_after_8 = -1;
        for (int call = 0; call < 100; ++call) {
            if (seq->tick == 0) row_starts.push_back(call);
            seq_tick(seq);
            if (call == 7) volume_after_8 = channels[0].volume;
        }
        EXPECT_EQ(seq->speed, c.speed_after) << "F" << int(c.param);
        for (int r = 0; r < 4; ++r) EXPECT_EQ(row_starts[r], c.row_ticks_at[r]) << "F" << int(c.param);
        EXPECT_EQ(volume_after_8, c.volume_after_8_calls) << "F" << int(c.param);
        song_free(song);
        song = nullptr;
    }
}

TEST_F(SequencerPlaying, TempoCommandSetsTheTickItStarts) {
    struct Case {
        uint8_t param;
        int32_t frames;
    } cases[] = {{0x7D, 882}, {0x20, 3445}, {0xFF, 432}};
    for (const Case& c : cases) {
        Grid g(2, 1);
        g.at(0, 0) = Cell{0, 0, 0, 0xF, c.param};
        ASSERT_TRUE(play(song_of({g}, {}, 6, true, 100)));
        EXPECT_EQ(seq->samples_per_tick, 1103);
        seq_tick(seq);
        EXPECT_EQ(seq->samples_per_tick, c.frames) << "F" << int(c.param);
        EXPECT_EQ(seq->speed, 6);
        song_free(song);
        song = nullptr;
    }
}

// --- Row processing: latching, portamento rows, key-off ---

TEST_F(SequencerPlaying, TonePortamentoSlidesAndLandsOnTarget) {
    struct Case {
        uint8_t target_note, param;
        int32_t period[12];  // after each call of rows 1 and 2 (row 2: effect 300)
    } cases[] = {
        {C4 + 12, 0x10, {4608, 4544, 4480, 4416, 4352, 4288, 4288, 4224, 4160, 4096, 4032, 3968}},
        {C4 + 12, 0x01, {4608, 4604, 4600, 4596, 4592, 4588, 4588, 4584, 4580, 4576, 4572, 4568}},
        {C4 + 12, 0xFF, {4608, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840, 3840}},
        {C4 - 1, 0x08, {4608, 4640, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672, 4672}},
    };
    for (const Case& c : cases) {
        Grid g(3, 1);
        g.at(0, 0) = Cell{C4, 1};
        g.at(1, 0) = Cell{c.target_note, 0, 0, 3, c.param};
        g.at(2, 0) = Cell{0, 0, 0, 3, 0};
        ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())})));
        for (int i = 0; i < 6; ++i) tick();
        // A trigger would move the position back to 0.
        voices[0].pos_int = 7;
        for (int i = 0; i < 12; ++i) {
            const Channel& ch = tick();
            EXPECT_EQ(ch.period, c.period[i]) << "note " << int(c.target_note) << " call " << i;
        }
        const Channel& ch = channels[0];
        EXPECT_EQ(ch.note, C4 - 1) << "a portamento row latches no note";
        EXPECT_EQ(ch.real_note, c.target_note - 1);
        EXPECT_EQ(ch.porta_target, 7680 - 64 * (c.target_note - 1));
        EXPECT_EQ(ch.porta_speed, c.param);
        EXPECT_EQ(ch.voice, &voices[0]);
        EXPECT_EQ(voices[0].pos_int, 7);
        song_free(song);
        song = nullptr;
    }
}

TEST_F(SequencerPlaying, VolumeColumnPortamentoAndEffectBothStep) {
    Grid g(2, 1);
    g.at(0, 0) = Cell{C4, 1};
    // Fx would set speed 16; the effect's non-zero parameter comes last and wins.
    g.at(1, 0) = Cell{C4 + 12, 0, 0xF1, 3, 0x02};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())})));
    for (int i = 0; i < 6; ++i) tick();
    const int32_t expected[6] = {4608, 4592, 4576, 4560, 4544, 4528};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tick().period, expected[i]) << "call " << i;
    EXPECT_EQ(channels[0].porta_speed, 2);
}

TEST_F(SequencerPlaying, RowLatchingAndInstrumentResets) {
    // Instrument 1: volume 40, pan 60, relative note 0. Instrument 2: volume
    // 20, pan 200, relative note +12, finetune -3.
    Grid g(6, 1);
    g.at(0, 0) = Cell{C4, 1};
    g.at(1, 0) = Cell{C4 + 12, 2, 0, 3, 0x10};  // portamento row naming instrument 2
    g.at(2, 0) = Cell{0, 2};                    // instrument alone: latched, no trigger
    g.at(3, 0) = Cell{C4, 0};                   // note with instrument 2 now latched
    g.at(4, 0) = Cell{C4, 1, 0x30};             // set volume wins over the reset
    g.at(5, 0) = Cell{C4, 9};                   // beyond the instruments: empty sample
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone(40, 60)),
                                   xmtest::instrument_with(tone(20, 200, 12, -3))},
                             1)));
    struct After {
        uint8_t instrument, note, real_note;
        int32_t note_period, period, volume, pan;
        bool triggered;
        int sample_instrument;  // -1: empty sample
    } expected[] = {
        {0, 48, 48, 4608, 4608, 40, 60, true, 0},
        {0, 48, 60, 3840, 4608, 40, 60, false, 0},  // reset from the previous sample
        {1, 48, 60, 3840, 4608, 20, 200, false, 0},
        {1, 48, 60, 7680 - 64 * 60 + 1, 7681 - 64 * 60, 20, 200, true, 1},  // -3 / 2 truncates to -1
        {0, 48, 48, 4608, 4608, 32, 60, true, 0},
        {8, 48, 48, 4608, 4608, 0, 0, true, -1},
    };
    for (size_t r = 0; r < std::size(expected); ++r) {
        voices[0].pos_int = 5;
        voices[32].pos_int = 5;
        const Channel& ch = tick();
        const After& e = expected[r];
        EXPECT_EQ(ch.instrument, e.instrument) << "row " << r;
        EXPECT_EQ(ch.note, e.note) << "row " << r;
        EXPECT_EQ(ch.real_note, e.real_note) << "row " << r;
        EXPECT_EQ(ch.note_period, e.note_period) << "row " << r;
        EXPECT_EQ(ch.period, e.period) << "row " << r;
        EXPECT_EQ(ch.volume, e.volume) << "row " << r;
        EXPECT_EQ(ch.pan, e.pan) << "row " << r;
        EXPECT_EQ(ch.voice->pos_int == 0, e.triggered) << "row " << r;
        if (e.triggered) {
            const Sample* want = e.sample_instrument < 0 ? &empty_sample : sample_of(e.sample_instrument);
            EXPECT_EQ(ch.voice->sample, want) << "row " << r;
        }
    }
}

TEST_F(SequencerPlaying, NotesOutsideTheKeymapSelectTheEmptySample) {
    xmtest::XmInstrument two_slots = xmtest::instrument_with(tone(50, 100));
    two_slots.note_sample[C4 - 1] = 20;     // no such slot
    two_slots.note_sample[C4] = 3;          // a slot the instrument does not fill
    struct Case {
        uint8_t note;
        bool empty;
        uint8_t real_note;
        int32_t note_period;
    } cases[] = {
        {C4 + 2, false, 49 + 1, 7680 - 64 * 50},
        {C4, true, 48, 4608},
        {C4 + 1, true, 49, 7680 - 64 * 49},
        {120, true, 119, 7680 - 64 * 119},  // not in a well-formed file
        {98, true, 97, 7680 - 64 * 97},
    };
    for (const Case& c : cases) {
        Grid g(1, 1);
        g.at(0, 0) = Cell{c.note, 1};
        ASSERT_TRUE(play(song_of({g}, {two_slots})));
        const Channel& ch = tick();
        EXPECT_EQ(ch.voice->sample, c.empty ? &empty_sample : sample_of(0)) << "note " << int(c.note);
        EXPECT_EQ(ch.volume, c.empty ? 0 : 50) << "note " << int(c.note);
        EXPECT_EQ(ch.pan, c.empty ? 0 : 100) << "note " << int(c.note);
        EXPECT_EQ(ch.real_note, c.real_note) << "note " << int(c.note);
        EXPECT_EQ(ch.note_period, c.note_period) << "note " << int(c.note);
        song_free(song);
        song = nullptr;
    }
}

TEST_F(SequencerPlaying, RealNoteWrapsModulo256) {
    Grid g(1, 1);
    g.at(0, 0) = Cell{1, 1};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone(64, 128, -12))})));
    const Channel& ch = tick();
    EXPECT_EQ(ch.real_note, 244);
    EXPECT_EQ(ch.note_period, 7680 - 64 * 244);
}

TEST_F(SequencerPlaying, ChannelWithoutInstrumentStaysSilent) {
    Grid g(1, 1);
    g.at(0, 0) = Cell{C4, 0, 0x40};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())})));
    const Channel& ch = tick();
    EXPECT_EQ(ch.voice->sample, sample_of(0)) << "instrument 0 is latched from the start";
    EXPECT_EQ(ch.volume, 48);
    EXPECT_EQ(ch.fadeout_volume, 0);
    EXPECT_EQ(ch.voice_volume, 0);
}

TEST_F(SequencerPlaying, KeyOff) {
    // Speed 2; key-off on row 1. Fadeout 300 in the file is 600 per tick.
    // The envelope, where there is one, holds at its sustain point 0 (64)
    // until released, then falls toward (4, 48) from the release's own row
    // tick on. Without one the note falls silent on that row tick.
    struct Case {
        const char* what;
        bool envelope;
        Cell row1;
        int32_t env_out[4];  // calls: row 1 tick 0, tick 1, row 2 tick 0, tick 1
        bool row1_triggers;
    } cases[] = {
        {"key-off note", false, Cell{KEY_OFF_IN_FILE}, {0, 0, 0, 0}, false},
        {"key-off note, envelope", true, Cell{KEY_OFF_IN_FILE}, {64, 60, 56, 52}, false},
        {"0x14 with note and instrument", false, Cell{C4, 1, 0, 0x14, 0x33}, {0, 0, 0, 0}, true},
        {"0x14 with note and instrument, envelope", true, Cell{C4, 1, 0, 0x14, 0}, {64, 60, 56, 52},
         true},
    };
    const int32_t fadeout[4] = {64936, 64336, 63736, 63136};
    for (const Case& c : cases) {
        xmtest::XmInstrument ins = xmtest::instrument_with(tone());
        ins.fadeout = 300;
        if (c.envelope) {
            ins.vol_env[0] = {0, 64};
            ins.vol_env[1] = {4, 48};
            ins.vol_env[2] = {20, 0};
            ins.vol_points = 3;
            ins.vol_sustain = 0;
            ins.vol_type = ENV_ON | ENV_SUSTAIN;
        }
        Grid g(3, 1);
        g.at(0, 0) = Cell{C4, 1};
        g.at(1, 0) = c.row1;
        ASSERT_TRUE(play(song_of({g}, {ins}, 2)));
        tick();
        EXPECT_EQ(tick().vol_env_out, 64) << c.what;
        voices[0].pos_int = 3;
        voices[32].pos_int = 3;
        for (int i = 0; i < 4; ++i) {
            const Channel& ch = tick();
            EXPECT_EQ(ch.key_off, 1) << c.what << " call " << i;
            EXPECT_EQ(ch.fadeout_volume, fadeout[i]) << c.what << " call " << i;
            EXPECT_EQ(ch.vol_env_out, c.env_out[i]) << c.what << " call " << i;
            if (!c.envelope) {
                EXPECT_EQ(ch.voice_volume, 0) << c.what << " call " << i;
            }
            if (i == 0) {
                EXPECT_EQ(ch.voice->pos_int == 0, c.row1_triggers) << c.what;
            }
        }
        song_free(song);
        song = nullptr;
    }
}

TEST_F(SequencerPlaying, SustainedEnvelopeReleasedByKeyOff) {
    // Speed 1: one tick per row. Points (0,64) (10,32) (20,0), sustain at
    // point 1, key-off on the 16th tick.
    xmtest::XmInstrument ins = xmtest::instrument_with(tone());
    ins.vol_env[0] = {0, 64};
    ins.vol_env[1] = {10, 32};
    ins.vol_env[2] = {20, 0};
    ins.vol_points = 3;
    ins.vol_sustain = 1;
    ins.vol_type = ENV_ON | ENV_SUSTAIN;
    Grid g(32, 1);
    g.at(0, 0) = Cell{C4, 1};
    g.at(15, 0) = Cell{KEY_OFF_IN_FILE};
    ASSERT_TRUE(play(song_of({g}, {ins}, 1)));
    const int32_t expected[28] = {64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32, 32, 32, 32,
                                  32, 32, 28, 25, 22, 19, 16, 12, 9,  6,  3,  0,  0,  0};
    for (int i = 0; i < 28; ++i) {
        const Channel& ch = tick();
        EXPECT_EQ(ch.vol_env_out, expected[i]) << "tick " << i;
        // volume 64 x envelope x fadeout 65536 x global 64 x 255 / 2^35
        EXPECT_EQ(ch.voice_volume, int32_t(std::lrint(expected[i] * 255.0 / 128.0))) << "tick " << i;
    }
    EXPECT_EQ(channels[0].vol_env_done, 1);
}

// --- Tick effects ---

TEST_F(SequencerPlaying, ArpeggioOverSixTicks) {
    struct Case {
        bool linear;
        uint8_t param;
        int32_t delta[6];
    } cases[] = {
        {true, 0x37, {0, 192, 448, 0, 192, 448}},
        {false, 0x37, {0, 1440 - 1712, 1143 - 1712, 0, 1440 - 1712, 1143 - 1712}},
        {true, 0x00, {0, 0, 0, 0, 0, 0}},
        {true, 0x0C, {0, 0, 768, 0, 0, 768}},
    };
    for (const Case& c : cases) {
        Grid g(1, 1);
        g.at(0, 0) = Cell{C4, 1, 0, 0, c.param};
        ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())}, 6, c.linear)));
        for (int i = 0; i < 6; ++i) {
            const Channel& ch = tick();
            EXPECT_EQ(ch.period, c.linear ? 4608 : 1712);
            EXPECT_EQ(ch.period_delta, c.delta[i]) << "param " << int(c.param) << " tick " << i;
        }
        song_free(song);
        song = nullptr;
    }
}

TEST_F(SequencerPlaying, ArpeggioOverAVolumeColumnVibrato) {
    // Row 0 sets the vibrato speed to 8; row 1 has Bx with depth 8 and
    // arpeggio 037. On ticks 0 modulo 3 the vibrato offset remains; on the
    // others the arpeggio, applied after the column, replaces it.
    Grid g(2, 1);
    g.at(0, 0) = Cell{C4, 1, 0xA8};
    g.at(1, 0) = Cell{0, 0, 0xB8, 0, 0x37};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())})));
    for (int i = 0; i < 6; ++i) tick();
    struct After {
        int8_t pos;
        int32_t delta;
    } expected[6] = {{0, 0}, {8, 192}, {16, 448}, {24, -64}, {-32, 192}, {-24, 448}};
    for (int i = 0; i < 6; ++i) {
        const Channel& ch = tick();
        EXPECT_EQ(ch.vibrato_pos, expected[i].pos) << "tick " << i;
        EXPECT_EQ(ch.period_delta, expected[i].delta) << "tick " << i;
    }
}

TEST_F(SequencerPlaying, VibratoPositionsAndOffsets) {
    // Speed 4, depth 8 after an instrument reset. Row ticks compute from the
    // position without moving it; the offset of a tick is taken before the
    // advance. With Bx in the volume column as well, the position advances
    // twice per tick and the effect's offset wins.
    struct Case {
        uint8_t volume;
        struct {
            int8_t pos;
            int32_t delta;
        } after[12];
    } cases[] = {
        {0x00, {{0, 0}, {4, 0}, {8, -24}, {12, -44}, {16, -56}, {20, -64},
                {20, -56}, {24, -56}, {28, -44}, {-32, -24}, {-28, 0}, {-24, 24}}},
        {0xB8, {{0, 0}, {8, -24}, {16, -56}, {24, -56}, {-32, -24}, {-24, 24},
                {-24, 44}, {-16, 56}, {-8, 56}, {0, 24}, {8, -24}, {16, -56}}},
    };
    for (const bool linear : {true, false}) {
        for (const auto& c : cases) {
            Grid g(2, 1);
            g.at(0, 0) = Cell{C4, 1, c.volume, 4, 0x48};
            g.at(1, 0) = Cell{0, 0, c.volume, 4, 0x00};  // 400 keeps speed and depth
            ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())}, 6, linear)));
            for (int i = 0; i < 12; ++i) {
                const Channel& ch = tick();
                EXPECT_EQ(ch.vibrato_pos, c.after[i].pos) << int(c.volume) << " call " << i;
                EXPECT_EQ(ch.period_delta, c.after[i].delta) << int(c.volume) << " call " << i;
            }
            EXPECT_EQ(channels[0].vibrato_speed, 4);
            EXPECT_EQ(channels[0].vibrato_depth, 8);
            song_free(song);
            song = nullptr;
        }
    }
}

TEST(Vibrato, StepAndAdvance) {
    struct Case {
        int8_t pos;
        uint8_t speed, depth;
        int32_t delta;
        int8_t next;
    } cases[] = {
        {30, 15, 15, -20, -19},  // 15 x 50 >> 5 = 23, cleared to 20; 45 - 64
        {16, 1, 15, -120, 17},                     // the largest offset
        {-16, 1, 15, 120, -15},
        {-32, 0, 15, 0, -32},
        {31, 1, 0, 0, -32},
        {5, 2, 1, 0, 7},  // 121 >> 5 = 3, cleared to 0
    };
    for (const Case& c : cases) {
        Channel ch{};
        ch.vibrato_pos = c.pos;
        ch.vibrato_speed = c.speed;
        ch.vibrato_depth = c.depth;
        ch.period_delta = 999;
        vibrato_step(&ch);
        EXPECT_EQ(ch.period_delta, c.delta) << int(c.pos);
        EXPECT_EQ(ch.update_flags, UPDATE_PITCH);
        EXPECT_EQ(ch.vibrato_pos, c.pos) << "the step does not move the position";
    }
    for (const Case& c : cases) {
        Channel ch{};
        ch.vibrato_pos = c.pos;
        ch.vibrato_speed = c.speed;
        vibrato_advance(&ch);
        EXPECT_EQ(ch.vibrato_pos, c.next) << int(c.pos);
    }
}

TEST_F(SequencerPlaying, VolumeSlidesPerTick) {
    // Speed 6; row 0 has note, instrument (sample volume in the case) and the
    // case's command, row 1 the second command.
    struct Case {
        const char* what;
        uint8_t sample_volume;
        Cell row0, row1;
        int32_t volume[12];
    } cases[] = {
        {"6x slides on every tick", 64, Cell{C4, 1, 0x62}, Cell{},
         {62, 60, 58, 56, 54, 52, 52, 52, 52, 52, 52, 52}},
        {"8x only on the row tick", 64, Cell{C4, 1, 0x82}, Cell{0, 0, 0x92},
         {62, 62, 62, 62, 62, 62, 64, 64, 64, 64, 64, 64}},
        {"7x stops at 64", 50, Cell{C4, 1, 0x75}, Cell{0, 0, 0x10},
         {55, 60, 64, 64, 64, 64, 0, 0, 0, 0, 0, 0}},
        {"A23: the high nibble wins", 50, Cell{C4, 1, 0, 0xA, 0x23}, Cell{0, 0, 0, 0xA, 0x00},
         {50, 52, 54, 56, 58, 60, 60, 62, 64, 64, 64, 64}},
        {"A04 then A00 keeps sliding down", 20, Cell{C4, 1, 0, 0xA, 0x04}, Cell{0, 0, 0, 0xA, 0},
         {20, 16, 12, 8, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"A with no memory", 30, Cell{C4, 1, 0, 0xA, 0}, Cell{},
         {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30}},
        {"7x before A: the column slides first", 2, Cell{C4, 1, 0x7F, 0xA, 0x04}, Cell{},
         {17, 28, 39, 50, 60, 60, 60, 60, 60, 60, 60, 60}},
    };
    for (const Case& c : cases) {
        Grid g(2, 1);
        g.at(0, 0) = c.row0;
        g.at(1, 0) = c.row1;
        ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone(c.sample_volume))})));
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(tick().volume, c.volume[i]) << c.what << " call " << i;
        song_free(song);
        song = nullptr;
    }
}

TEST_F(SequencerPlaying, PanningSlidesRunPastTheEnds) {
    Grid g(3, 1);
    g.at(0, 0) = Cell{C4, 1, 0xCF};  // 240
    g.at(1, 0) = Cell{0, 0, 0xEF};
    g.at(2, 0) = Cell{0, 0, 0xDF};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())}, 3)));
    const int32_t pan[9] = {240, 240, 240, 255, 270, 285, 270, 255, 240};
    const int32_t voice_pan[9] = {240, 240, 240, 255, 255, 255, 255, 255, 240};
    for (int i = 0; i < 9; ++i) {
        const Channel& ch = tick();
        EXPECT_EQ(ch.pan, pan[i]) << "call " << i;
        EXPECT_EQ(ch.voice_pan, voice_pan[i]) << "call " << i;
    }
}

TEST_F(SequencerPlaying, PortamentoWithVolumeSlide) {
    // Effect 5 keeps the portamento speed from the earlier 3xx, takes a new
    // target from its note without restarting it, and slides the volume.
    Grid g(3, 1);
    g.at(0, 0) = Cell{C4, 1};
    g.at(1, 0) = Cell{0, 0, 0, 3, 0x10};
    g.at(2, 0) = Cell{C4 - 12, 0, 0, 5, 0x03};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone(40))}, 3)));
    for (int i = 0; i < 3; ++i) tick();
    voices[0].pos_int = 9;
    struct After {
        int32_t period, volume;
    } expected[6] = {{4608, 40}, {4608, 40}, {4608, 40}, {4608, 40}, {4672, 37}, {4736, 34}};
    for (int i = 0; i < 6; ++i) {
        const Channel& ch = tick();
        EXPECT_EQ(ch.period, expected[i].period) << "call " << i;
        EXPECT_EQ(ch.volume, expected[i].volume) << "call " << i;
    }
    EXPECT_EQ(channels[0].porta_target, 7680 - 64 * 36);
    EXPECT_EQ(channels[0].porta_speed, 0x10);
    EXPECT_EQ(channels[0].volslide_param, 0x03);
    EXPECT_EQ(voices[0].pos_int, 9) << "no trigger";
}

TEST_F(SequencerPlaying, AutoVibratoRunsOnRowTicksAndTheOthers) {
    // Square, depth 15, sweep 4, rate 0; row 1 has a note without an
    // instrument, which does not restart the sweep.
    xmtest::XmInstrument ins = xmtest::instrument_with(tone());
    ins.vib_type = 1;
    ins.vib_depth = 15;
    ins.vib_sweep = 4;
    Grid g(2, 1);
    g.at(0, 0) = Cell{C4, 1};
    g.at(1, 0) = Cell{C4};
    ASSERT_TRUE(play(song_of({g}, {ins}, 3)));
    const int32_t expected[6] = {0, 3, 7, 11, 15, 15};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tick().period_delta, expected[i]) << "call " << i;
}

TEST_F(SequencerPlaying, RetriggerAlternatesBetweenTheVoicePair) {
    Grid g(4, 4);
    for (int r = 0; r < 4; ++r) g.at(r, 3) = Cell{C4, 1};
    ASSERT_TRUE(play(song_of({g}, {xmtest::instrument_with(tone())}, 1)));
    const int expected_voice[3] = {3, 35, 3};
    for (int r = 0; r < 3; ++r) {
        const Channel& ch = tick(3);
        EXPECT_EQ(ch.voice, &voices[expected_voice[r]]) << "row " << r;
        EXPECT_EQ(ch.voice_volume, 128);
        const Voice& old = voices[expected_voice[r] ^ 32];
        if (r > 0) {
            EXPECT_EQ(old.sample, sample_of(0)) << "the old voice keeps playing";
            EXPECT_EQ(old.left_target, 0);
            EXPECT_EQ(old.right_target, 0);
        }
    }
    // A voice whose sample has ended is reused.
    voices[3].sample = nullptr;
    EXPECT_EQ(tick(3).voice, &voices[3]);
    EXPECT_EQ(voices[35].sample, sample_of(0));
    EXPECT_EQ(voices[35].left_target, 0);
    EXPECT_EQ(voices[35].right_target, 0);
}

TEST(SequencerRealSongs, StateStaysInRangeTickAfterTick) {
    // Musicians' files use far more than this player knows. Whatever they
    // hold, every tick must leave the position inside the song and each
    // channel's state inside the ranges the mixer and the update rely on.
    const std::filesystem::path corpus = xmtest::corpus_dir();
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int songs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".xm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        Song* song = xmtest::load_image(image);
        ASSERT_NE(song, nullptr) << entry.path();
        ++songs;
        start_playing(song);
        const std::string name = entry.path().filename().string();
        for (int t = 0; t < 4000; ++t) {
            seq_tick(seq);
            ASSERT_LT(seq->order, song->song_length) << name;
            ASSERT_LT(seq->row, song->patterns[song->order_table[seq->order]].rows) << name;
            ASSERT_LT(seq->tick, std::max(seq->speed, 1)) << name;
            ASSERT_GE(seq->samples_per_tick, 1) << name;
            for (int c = 0; c < song->num_channels; ++c) {
                const Channel& ch = channels[c];
                ASSERT_TRUE(ch.voice == &voices[c] || ch.voice == &voices[c + 32]) << name;
                ASSERT_GE(ch.vol_env_out, 0) << name;
                ASSERT_LE(ch.vol_env_out, 64) << name;
                ASSERT_GE(ch.fadeout_volume, 0) << name;
                ASSERT_LE(ch.fadeout_volume, 65536) << name;
                ASSERT_GE(ch.vibrato_pos, -32) << name;
                ASSERT_LE(ch.vibrato_pos, 31) << name;
                ASSERT_GE(ch.autovib_pos, 0) << name;
                ASSERT_LE(ch.autovib_pos, 255) << name;
                ASSERT_LE(ch.voice->step_int, 255u) << name;
                ASSERT_GE(ch.voice_pan, 0) << name;
                ASSERT_LE(ch.voice_pan, 255) << name;
            }
        }
        song_free(song);
    }
    EXPECT_GT(songs, 0);
}

// --- Envelope, fadeout, auto-vibrato ---

struct EnvelopeCase {
    const char* what;
    std::vector<EnvPoint> points;
    uint8_t num_points, flags, sustain, loop_start, loop_end;
    int key_off_at;  // tick index, -1 never
    std::vector<int32_t> out;
    bool done_at_end;
};

std::vector<int32_t> run_envelope(const EnvelopeCase& c, Instrument& ins, Channel& ch) {
    ins = Instrument{};
    for (size_t i = 0; i < c.points.size() && i < ENV_MAX_POINTS; ++i) ins.vol_env[i] = c.points[i];
    // Whatever lies after the 12 points must never be read as one.
    for (EnvPoint& p : ins.pan_env) p = {999, 9};
    ins.vol_points = c.num_points;
    ins.vol_type = uint8_t(ENV_ON | c.flags);
    ins.vol_sustain = c.sustain;
    ins.vol_loop_start = c.loop_start;
    ins.vol_loop_end = c.loop_end;
    ch = Channel{};
    ch.vol_env_value = 0x7fff0000;  // left from an earlier note
    channel_reset_instrument(&ch, &empty_sample);
    std::vector<int32_t> out;
    for (size_t t = 0; t < c.out.size(); ++t) {
        if (int(t) == c.key_off_at) ch.key_off = 1;
        ch.update_flags = 0;
        if (!ch.vol_env_done) {
            env_step(&ch, &ch.vol_env_point, &ch.vol_env_tick, ins.vol_type, ins.vol_points,
                     ins.vol_env, ins.vol_loop_end, ins.vol_loop_start, ins.vol_sustain,
                     &ch.vol_env_out, &ch.vol_env_value, &ch.vol_env_done, &ch.vol_env_step,
                     UPDATE_VOLUME);
            EXPECT_EQ(ch.update_flags, UPDATE_VOLUME);
        }
        out.push_back(ch.vol_env_out);
    }
    return out;
}

TEST(Envelope, SequencesTickByTick) {
    const std::vector<EnvPoint> loop3 = {{0, 0}, {4, 64}, {8, 0}};
    std::vector<EnvPoint> fourteen;
    for (uint16_t i = 0; i < 12; ++i) fourteen.push_back({i, uint16_t(64 - 4 * i)});
    const EnvelopeCase cases[] = {
        {"falling", {{0, 64}, {3, 0}}, 2, 0, 0, 0, 0, -1, {64, 42, 21, 0, 0, 0}, true},
        {"rising", {{0, 0}, {3, 64}}, 2, 0, 0, 0, 0, -1, {0, 21, 42, 64, 64}, true},
        {"small steps", {{0, 10}, {4, 0}}, 2, 0, 0, 0, 0, -1, {10, 7, 5, 2, 0, 0}, true},
        {"sustain, then key-off", {{0, 64}, {10, 32}, {20, 0}}, 3, ENV_SUSTAIN, 1, 0, 0, 15,
         {64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32, 32, 32, 32, 32, 32, 28, 25, 22, 19, 16, 12, 9,
          6, 3, 0, 0},
         true},
        {"sustain already released", {{0, 64}, {10, 32}, {20, 0}}, 3, ENV_SUSTAIN, 1, 0, 0, 0,
         {64, 60, 57, 54, 51, 48, 44, 41, 38, 35, 32, 28, 25}, false},
        {"loop 0 to 2", loop3, 3, ENV_LOOP, 0, 0, 2, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0, 16, 32, 48, 64, 48, 32, 16, 0, 16}, false},
        {"loop start equals end", loop3, 3, ENV_LOOP, 0, 1, 1, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0, 0}, true},
        {"sustain inside a loop holds", loop3, 3, ENV_LOOP | ENV_SUSTAIN, 1, 0, 2, -1,
         {0, 16, 32, 48, 64, 64, 64}, false},
        {"two points at one tick", {{0, 64}, {2, 32}, {2, 0}}, 3, 0, 0, 0, 0, -1,
         {64, 48, 32, 32, 32, 32}, false},
        // Not from a valid file: the level never leaves 0..64 and no point
        // beyond the 12 is read.
        {"ticks going backwards", {{0, 64}, {4, 0}, {2, 64}}, 3, 0, 0, 0, 0, -1,
         {64, 48, 32, 16, 0, 0, 0, 0}, false},
        {"levels above 64", {{0, 100}, {2, 300}}, 2, 0, 0, 0, 0, -1, {64, 64, 64, 64}, true},
        {"14 points in use, 12 exist", fourteen, 14, 0, 0, 0, 0, -1,
         {64, 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 20, 20}, true},
        {"loop start beyond the points", loop3, 3, ENV_LOOP, 0, 5, 2, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0, 0}, true},
        {"loop start beyond all 12 points", loop3, 3, ENV_LOOP, 0, 200, 2, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0, 0}, true},
        {"sustain point beyond the points", loop3, 3, ENV_SUSTAIN, 40, 0, 0, -1,
         {0, 16, 32, 48, 64, 48, 32, 16, 0}, true},
    };
    for (const EnvelopeCase& c : cases) {
        Instrument ins;
        Channel ch;
        EXPECT_EQ(run_envelope(c, ins, ch), c.out) << c.what;
        EXPECT_EQ(ch.vol_env_done != 0, c.done_at_end) << c.what;
    }
}

TEST(Envelope, ValueSurvivesTheResetUntilASegmentStarts) {
    // The reset leaves the previous note's 16.16 value in place; a step
    // whose tick has not reached point 0 yet runs on from it.
    Instrument ins{};
    ins.vol_env[0] = {2, 40};
    ins.vol_env[1] = {6, 0};
    ins.vol_points = 2;
    ins.vol_type = ENV_ON;
    Channel ch{};
    ch.vol_env_value = 50 << 16;
    ch.vol_env_step = 1 << 16;
    channel_reset_instrument(&ch, &empty_sample);
    EXPECT_EQ(ch.vol_env_value, 50 << 16);
    EXPECT_EQ(ch.vol_env_step, 0);
    const int32_t expected[5] = {50, 50, 40, 30, 20};
    for (int i = 0; i < 5; ++i) {
        env_step(&ch, &ch.vol_env_point, &ch.vol_env_tick, ins.vol_type, ins.vol_points,
                 ins.vol_env, 0, 0, 0, &ch.vol_env_out, &ch.vol_env_value, &ch.vol_env_done,
                 &ch.vol_env_step, UPDATE_VOLUME);
        EXPECT_EQ(ch.vol_env_out, expected[i]) << "tick " << i;
    }
}

TEST(Fadeout, CountsDownToZero) {
    struct Case {
        uint16_t fadeout;
        int ticks;
        int32_t remaining;
    } cases[] = {
        {600, 1, 64936}, {600, 109, 136}, {600, 110, 0}, {600, 200, 0},
        {0, 50, 65536}, {65535, 1, 1}, {65535, 2, 0},
    };
    for (const Case& c : cases) {
        Instrument ins{};
        ins.fadeout = c.fadeout;
        Channel ch{};
        channel_reset_instrument(&ch, &empty_sample);
        for (int i = 0; i < c.ticks; ++i) {
            ch.update_flags = 0;
            fadeout_step(&ch, &ins);
            EXPECT_EQ(ch.update_flags, UPDATE_VOLUME);
        }
        EXPECT_EQ(ch.fadeout_volume, c.remaining) << c.fadeout << " x " << c.ticks;
    }
}

TEST(AutoVibrato, WaveformsSweepAndRate) {
    struct Case {
        const char* what;
        uint8_t type, depth, sweep, rate;
        int32_t start_pos;
        int32_t delta[6];
    } cases[] = {
        {"square with sweep", 1, 15, 4, 0, 0, {0, 3, 7, 11, 15, 15}},
        {"sine, depth 1: -2/64 floors to -1", 0, 1, 0, 128, 1, {0, -1, 0, -1, 0, -1}},
        {"sine with sweep", 0, 8, 2, 32, 0, {0, 2, 8, 5, 0, -6}},
        {"ramp down", 2, 4, 0, 64, 0, {0, -2, 4, 2, 0, -2}},
        {"ramp up", 3, 4, 0, 64, 0, {0, 2, 4, -2, 0, 2}},
        {"no such waveform", 4, 15, 0, 64, 0, {0, 0, 0, 0, 0, 0}},
        {"depth 0", 1, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Instrument ins{};
        ins.vib_type = c.type;
        ins.vib_depth = c.depth;
        ins.vib_sweep = c.sweep;
        ins.vib_rate = c.rate;
        Channel ch{};
        channel_reset_instrument(&ch, &empty_sample);
        ch.autovib_pos = c.start_pos;
        for (int i = 0; i < 6; ++i) {
            ch.period_delta = 0;
            ch.update_flags = 0;
            auto_vibrato_step(&ch, &ins);
            EXPECT_EQ(ch.period_delta, c.delta[i]) << c.what << " tick " << i;
            EXPECT_EQ(ch.update_flags, UPDATE_PITCH) << c.what;
            EXPECT_EQ(ch.autovib_sweep_count, std::min(i + 1, int(c.sweep))) << c.what;
            EXPECT_EQ(ch.autovib_pos, (c.start_pos + (i + 1) * c.rate) % 256) << c.what;
        }
    }
}

TEST(AutoVibrato, WaveformValues) {
    // Depth 64 without sweep adds exactly the waveform value.
    struct Case {
        uint8_t type;
        int32_t pos, w;
    } cases[] = {
        {0, 0, 0},    {0, 59, 64},   {0, 69, 64},    {0, 58, 63},   {0, 70, 63},   {0, 128, 0},  {0, 187, -64},
        {0, 197, -64}, {1, 127, 64},  {1, 128, -64},  {2, 1, -1},    {2, 2, -1},   {2, 3, -2},
        {2, 127, -64}, {2, 128, 64},  {2, 129, 63},   {2, 254, 1},   {2, 255, 0},  {3, 1, 0},
        {3, 2, 1},     {3, 128, 64},  {3, 129, -64},  {3, 130, -63}, {3, 255, -1},
    };
    for (const Case& c : cases) {
        Instrument ins{};
        ins.vib_type = c.type;
        ins.vib_depth = 64;
        Channel ch{};
        ch.autovib_pos = c.pos;
        auto_vibrato_step(&ch, &ins);
        EXPECT_EQ(ch.period_delta, c.w) << "type " << int(c.type) << " pos " << c.pos;
    }
}

TEST(SineTables, RecomputedFromTheirFormulas) {
    for (int p = -32; p <= 32; ++p) {
        const double m = std::fabs(std::sin(2 * p * 0.049087375) * 256);
        EXPECT_EQ(vibrato_magnitude(p), std::lrint(m)) << p;
        EXPECT_EQ(vibrato_magnitude(p), std::lrint(std::fabs(std::sin(2 * p * std::numbers::pi / 64) * 256))) << p;
    }
    for (int p = 0; p < 256; ++p) {
        EXPECT_EQ(auto_vibrato_sine(p), std::lrint(64 * std::sin(p * double(0.024543688f)))) << p;
        EXPECT_EQ(auto_vibrato_sine(p), std::lrint(64 * std::sin(p * std::numbers::pi / 128))) << p;
    }
}

// --- Channel to voice ---

struct VoiceFixture {
    Song song{};
    Sequencer s{};
    Channel ch{};
    VoiceFixture(bool linear = true) {
        std::memset(static_cast<void*>(voices), 0, sizeof voices);
        song.flags = linear ? SONG_LINEAR_FREQUENCIES : 0;
        s.song = &song;
        s.voices = &table;
        table.rate = MIX_RATE;
        s.global_volume = 64;
        ch.voice = &voices[0];
        ch.vol_env_out = 64;
        ch.fadeout_volume = 65536;
        ch.pan_env_out = 32;
        ch.volume = 64;
        ch.pan = 128;
        ch.period = 4608;
    }
};

TEST(VoiceUpdate, VolumeAndPanning) {
    struct Case {
        int32_t volume, env, fadeout, global, pan, pan_env;
        int32_t voice_volume, voice_pan, left, right;
    } cases[] = {
        {64, 64, 65536, 64, 128, 32, 128, 128, 63, 64},  // 127.5: ties to even
        {32, 64, 65536, 64, 128, 32, 64, 128, 31, 32},   // 63.75
        {1, 64, 65536, 64, 128, 32, 2, 128, 0, 1},       // 1.9921875
        {63, 64, 65536, 64, 128, 32, 126, 128, 62, 63},  // 125.5078125
        {192, 64, 65536, 64, 128, 32, 382, 128, 190, 191},  // 382.5: ties to even, down
        {64, 32, 65536, 64, 128, 32, 64, 128, 31, 32},
        {64, 64, 32768, 32, 128, 32, 32, 128, 15, 16},   // 31.875
        {64, 64, 65536, 64, 0, 32, 128, 0, 128, 0},
        {64, 64, 65536, 64, 255, 32, 128, 255, 0, 128},
        {64, 64, 65536, 64, 300, 32, 128, 255, 0, 128},
        {64, 64, 65536, 64, -20, 32, 128, 0, 128, 0},
        {64, 64, 65536, 64, 128, 0, 128, 0, 128, 0},     // before any instrument: 128 - 4 * 32
        {64, 64, 65536, 64, 200, 0, 128, 168, 43, 84},   // (128 - 72) / 32 = 1, then * -32
        {64, 64, 0, 64, 100, 32, 0, 100, 0, 0},
    };
    for (const Case& c : cases) {
        VoiceFixture f;
        f.ch.volume = c.volume;
        f.ch.vol_env_out = c.env;
        f.ch.fadeout_volume = c.fadeout;
        f.s.global_volume = c.global;
        f.ch.pan = c.pan;
        f.ch.pan_env_out = c.pan_env;
        f.ch.update_flags = UPDATE_VOLUME | UPDATE_PAN;
        voices[0].step_int = 5;
        channel_update_voice(&f.s, &f.ch, &empty_sample);
        const Voice& v = voices[0];
        EXPECT_EQ(f.ch.voice_volume, c.voice_volume) << c.volume << " " << c.pan;
        EXPECT_EQ(f.ch.voice_pan, c.voice_pan) << c.volume << " " << c.pan;
        EXPECT_EQ(v.left_target, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(v.right_target, c.right) << c.volume << " " << c.pan;
        EXPECT_EQ(v.step_int, 5u) << "no pitch bit, no new step";
        EXPECT_EQ(v.sample, nullptr) << "no trigger bit";
        EXPECT_EQ(f.ch.pan, c.pan) << "the channel's pan is not clamped";
    }
}

TEST(VoiceUpdate, VolumeAloneUsesTheVoicesPan) {
    VoiceFixture f;
    f.ch.voice_pan = 51;
    f.ch.pan = 200;
    f.ch.update_flags = UPDATE_VOLUME;
    channel_update_voice(&f.s, &f.ch, &empty_sample);
    EXPECT_EQ(f.ch.voice_pan, 51);
    EXPECT_EQ(voices[0].left_target, 204 * 128 / 255);
    EXPECT_EQ(voices[0].right_target, 51 * 128 / 255);
}

TEST(VoiceUpdate, FrequencyAndStep) {
    struct Case {
        bool linear;
        int32_t period, delta;
        uint32_t step_int, step_frac;  // F / 44100 in 32.32
    } cases[] = {
        {true, 4608, 0, 0, 814485521},       // 8363 Hz
        {true, 3840, 0, 0, 1628971042},      // 16726 Hz
        {true, 5376, 0, 0, 407194064},       // 4181: 768 x f(1/768) lies a little above 1
        {true, 4608, 24, 0, 832308174},      // 8546 Hz: a larger delta raises the pitch
        {true, 4608, -24, 0, 797052434},     // 8184 Hz
        {true, 4608 - 7680, 0, 194, 809713335},    // 8563714 Hz, not 8563712
        {true, 4608 - 13824, 0, 0, 9739154},       // beyond 2^31: the low 32 bits are negative, so 100 Hz
        {true, 4608 - 14592, 0, 255, 4294869904},  // limited below 256 frames per frame
        {true, 8959, 0, 0, 16069605},               // 165 Hz, the lowest pitch a note reaches
        {false, 1712, 0, 0, 814388129},      // 8362 Hz
        {false, 1712, 24, 0, 803188101},     // 8247 Hz: a larger delta lowers the pitch
        {false, 162, 0, 2, 17140912},        // 88376 Hz
        {false, 340882, 0, 0, 9739154},      // 42 Hz is stepped at 100 Hz
        {false, -1712, 0, 0, 9739154},       // negative frequencies too
        {false, 1, 0, 255, 4294869904},      // 14317056 Hz limited
    };
    for (const Case& c : cases) {
        VoiceFixture f(c.linear);
        f.ch.period = c.period;
        f.ch.period_delta = c.delta;
        f.ch.update_flags = UPDATE_PITCH;
        channel_update_voice(&f.s, &f.ch, &empty_sample);
        EXPECT_EQ(voices[0].step_int, c.step_int) << c.linear << " " << c.period << " " << c.delta;
        EXPECT_EQ(voices[0].step_frac, c.step_frac) << c.linear << " " << c.period << " " << c.delta;
    }
}

TEST(VoiceUpdate, ZeroPeriodKeepsTheStep) {
    for (const bool linear : {true, false}) {
        VoiceFixture f(linear);
        Sample s{};
        f.ch.period = 24;
        f.ch.period_delta = -24;
        f.ch.update_flags = UPDATE_PITCH | UPDATE_VOLUME | UPDATE_PAN | UPDATE_TRIGGER;
        voices[0].step_int = 7;
        voices[0].step_frac = 9;
        channel_update_voice(&f.s, &f.ch, &s);
        EXPECT_EQ(voices[0].step_int, 7u);
        EXPECT_EQ(voices[0].step_frac, 9u);
        EXPECT_EQ(voices[0].sample, &s);
        EXPECT_EQ(f.ch.voice_volume, 128);
        EXPECT_EQ(voices[0].right_target, 64);
        EXPECT_EQ(f.ch.update_flags & UPDATE_PITCH, 0);
    }
}

TEST(VoiceUpdate, TriggerSwapsToThePartnerVoice) {
    VoiceFixture f;
    Sample first{}, second{}, third{};
    f.ch.voice = &voices[5];
    f.ch.update_flags = UPDATE_TRIGGER;

    // A silent voice is reused; nothing is copied.
    voices[5].pos_int = 40;
    voices[5].cur_left = 99;
    voices[5].ramp_frames = 3;
    voices[5].direction = 2;
    channel_update_voice(&f.s, &f.ch, &first);
    EXPECT_EQ(f.ch.voice, &voices[5]);
    EXPECT_EQ(voices[5].sample, &first);
    EXPECT_EQ(voices[5].pos_int, 0);
    EXPECT_EQ(voices[5].cur_left, 0);
    EXPECT_EQ(voices[5].ramp_frames, 0);
    EXPECT_EQ(voices[5].direction, 1);
    EXPECT_EQ(voices[37].sample, nullptr);

    // A sounding voice hands over to voice 37 and is silenced through its targets.
    voices[5].pos_int = 100;
    voices[5].pos_frac = 77;
    voices[5].step_int = 3;
    voices[5].left_target = 60;
    voices[5].right_target = 40;
    voices[5].cur_left = 60 * 256;
    voices[5].seen_left = 60;
    channel_update_voice(&f.s, &f.ch, &second);
    EXPECT_EQ(f.ch.voice, &voices[37]);
    const Voice& now = voices[37];
    EXPECT_EQ(now.sample, &second);
    EXPECT_EQ(now.pos_int, 0);
    EXPECT_EQ(now.pos_frac, 0u);
    EXPECT_EQ(now.cur_left, 0);
    EXPECT_EQ(now.step_int, 3u) << "copied from the old voice";
    EXPECT_EQ(now.left_target, 60);
    EXPECT_EQ(now.seen_left, 60);
    const Voice& old = voices[5];
    EXPECT_EQ(old.sample, &first);
    EXPECT_EQ(old.pos_int, 100);
    EXPECT_EQ(old.step_int, 3u);
    EXPECT_EQ(old.left_target, 0);
    EXPECT_EQ(old.right_target, 0);
    EXPECT_EQ(old.cur_left, 60 * 256) << "the mixer ramps it down";

    // And back to voice 5, with this call's volume, panning and step.
    f.ch.update_flags = UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PAN | UPDATE_PITCH;
    channel_update_voice(&f.s, &f.ch, &third);
    EXPECT_EQ(f.ch.voice, &voices[5]);
    EXPECT_EQ(voices[5].sample, &third);
    EXPECT_EQ(f.ch.voice_volume, 128);
    EXPECT_EQ(f.ch.voice_pan, 128);
    EXPECT_EQ(voices[5].left_target, 63);
    EXPECT_EQ(voices[5].right_target, 64);
    EXPECT_EQ(voices[5].step_frac, 814485521u);
    EXPECT_EQ(voices[37].sample, &second);
    EXPECT_EQ(voices[37].left_target, 0);
    EXPECT_EQ(voices[37].right_target, 0);
}

// --- Channel records ---

TEST(ChannelReset, ResetsOnlyWhatANewInstrumentRestarts) {
    Sample s{};
    s.volume = 70;
    s.panning = 33;
    Channel ch{};
    ch.note = 3;
    ch.instrument = 2;
    ch.period = 1234;
    ch.note_period = 1200;
    ch.porta_speed = 5;
    ch.porta_target = 1000;
    ch.vibrato_speed = 6;
    ch.vibrato_depth = 7;
    ch.vibrato_pos = -12;
    ch.volslide_param = 0x21;
    ch.vol_env_value = 42 << 16;
    ch.vol_env_point = 4;
    ch.vol_env_tick = 17;
    ch.vol_env_step = -3;
    ch.vol_env_done = 1;
    ch.key_off = 1;
    ch.fadeout_volume = 10;
    ch.autovib_pos = 99;
    ch.autovib_sweep_count = 3;
    ch.update_flags = UPDATE_TRIGGER;
    channel_reset_instrument(&ch, &s);
    EXPECT_EQ(ch.volume, 70);
    EXPECT_EQ(ch.pan, 33);
    EXPECT_EQ(ch.vol_env_tick, 0);
    EXPECT_EQ(ch.vol_env_point, 0);
    EXPECT_EQ(ch.vol_env_step, 0);
    EXPECT_EQ(ch.vol_env_done, 0);
    EXPECT_EQ(ch.vol_env_out, 64);
    EXPECT_EQ(ch.vol_env_value, 42 << 16);
    EXPECT_EQ(ch.pan_env_out, 32);
    EXPECT_EQ(ch.key_off, 0);
    EXPECT_EQ(ch.fadeout_volume, 65536);
    EXPECT_EQ(ch.autovib_pos, 0);
    EXPECT_EQ(ch.autovib_sweep_count, 0);
    EXPECT_EQ(ch.vibrato_pos, 0);
    EXPECT_EQ(ch.update_flags, UPDATE_TRIGGER | UPDATE_VOLUME | UPDATE_PAN);
    EXPECT_EQ(ch.note, 3);
    EXPECT_EQ(ch.instrument, 2);
    EXPECT_EQ(ch.period, 1234);
    EXPECT_EQ(ch.note_period, 1200);
    EXPECT_EQ(ch.porta_speed, 5);
    EXPECT_EQ(ch.porta_target, 1000);
    EXPECT_EQ(ch.vibrato_speed, 6);
    EXPECT_EQ(ch.vibrato_depth, 7);
    EXPECT_EQ(ch.volslide_param, 0x21);
}

TEST(VolumeColumn, RowTickMeanings) {
    struct Case {
        uint8_t byte;
        int32_t volume, pan;  // before
        int32_t volume_after, pan_after;
        uint8_t vib_speed, vib_depth, porta_speed;
        uint8_t flags_after;  // starting from UPDATE_TRIGGER
    } cases[] = {
        {0x10, 30, 100, 0, 100, 1, 2, 3, UPDATE_TRIGGER | UPDATE_VOLUME},
        {0x50, 30, 100, 64, 100, 1, 2, 3, UPDATE_TRIGGER | UPDATE_VOLUME},
        {0x05, 30, 100, 30, 100, 1, 2, 3, UPDATE_TRIGGER},
        {0x51, 30, 100, 30, 100, 1, 2, 3, UPDATE_TRIGGER},
        {0x63, 2, 100, 0, 100, 1, 2, 3, UPDATE_TRIGGER | UPDATE_VOLUME},
        {0x83, 10, 100, 7, 100, 1, 2, 3, UPDATE_TRIGGER | UPDATE_VOLUME},
        {0x7F, 60, 100, 64, 100, 1, 2, 3, UPDATE_TRIGGER | UPDATE_VOLUME},
        {0x93, 10, 100, 13, 100, 1, 2, 3, UPDATE_TRIGGER | UPDATE_VOLUME},
        {0xA5, 30, 100, 30, 100, 5, 2, 3, UPDATE_TRIGGER},
        {0xA0, 30, 100, 30, 100, 0, 2, 3, UPDATE_TRIGGER},
        {0xB0, 30, 100, 30, 100, 1, 0, 3, UPDATE_TRIGGER},
        {0xC8, 30, 100, 30, 128, 1, 2, 3, UPDATE_TRIGGER | UPDATE_PAN},
        {0xCF, 30, 100, 30, 240, 1, 2, 3, UPDATE_TRIGGER | UPDATE_PAN},
        {0xD3, 30, 1, 30, -2, 1, 2, 3, UPDATE_TRIGGER | UPDATE_PAN},
        {0xE5, 30, 253, 30, 258, 1, 2, 3, UPDATE_TRIGGER | UPDATE_PAN},
        {0xF4, 30, 100, 30, 100, 1, 2, 64, 0},
        {0xF0, 30, 100, 30, 100, 1, 2, 3, 0},
    };
    for (const Case& c : cases) {
        Channel ch{};
        ch.volume = c.volume;
        ch.pan = c.pan;
        ch.vibrato_speed = 1;
        ch.vibrato_depth = 2;
        ch.porta_speed = 3;
        ch.note_period = 777;
        ch.update_flags = UPDATE_TRIGGER;
        seq_volume_column(&ch, c.byte);
        EXPECT_EQ(ch.volume, c.volume_after) << std::hex << int(c.byte);
        EXPECT_EQ(ch.pan, c.pan_after) << std::hex << int(c.byte);
        EXPECT_EQ(ch.vibrato_speed, c.vib_speed) << std::hex << int(c.byte);
        EXPECT_EQ(ch.vibrato_depth, c.vib_depth) << std::hex << int(c.byte);
        EXPECT_EQ(ch.porta_speed, c.porta_speed) << std::hex << int(c.byte);
        EXPECT_EQ(ch.porta_target, c.byte >= 0xF0 ? 777 : 0) << std::hex << int(c.byte);
        EXPECT_EQ(ch.update_flags, c.flags_after) << std::hex << int(c.byte);
    }
}

TEST(TonePortamento, StepsTowardTheTarget) {
    struct Case {
        int32_t period, target;
        uint8_t speed;
        int32_t after;
    } cases[] = {
        {100, 120, 1, 104}, {100, 102, 1, 102}, {120, 100, 1, 116}, {120, 119, 255, 119},
        {100, 100, 9, 100}, {100, 5000, 255, 1120},
    };
    for (const Case& c : cases) {
        Channel ch{};
        ch.period = c.period;
        ch.porta_target = c.target;
        ch.porta_speed = c.speed;
        tone_porta_step(&ch);
        EXPECT_EQ(ch.period, c.after) << c.period << " -> " << c.target;
        EXPECT_EQ(ch.update_flags, UPDATE_PITCH);
    }
}

// --- Pitch arithmetic ---

TEST(AmigaPeriod, TableValues) {
    struct Case {
        int32_t note, finetune, period;
    } cases[] = {
        {48, 0, 1712},   {48, 127, 1617}, {48, 64, 1664}, {48, -64, 1763}, {48, -128, 1814},
        {0, 0, 27392},   {0, -64, 28160}, {2, 0, 24404},  // the exact 1/12 would give 24403
        {51, 0, 1440},   {55, 0, 1143},   {95, 0, 113},   {255, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(amiga_period(c.note, c.finetune), c.period) << c.note << " " << c.finetune;
}

// 2^x to about 110 bits in quad precision, by a route of its own: x = m + r
// with |r| <= 1/2 and the plain Taylor series of e^(r ln 2).
double reference_pow2(double x) {
    const int64_t m = round_to_int(x);
    const __float128 r = __float128(x) - __float128(m);  // exact
    // ln 2 as the sum of three doubles, about 160 bits.
    const __float128 ln2 = __float128(0x1.62e42fefa39efp-1) + __float128(0x1.abc9e3b39803fp-56) +
                           __float128(0x1.7b57a079a1934p-111);
    const __float128 q = r * ln2;
    __float128 term = 1, sum = 1;
    for (int n = 1; n < 45; ++n) {
        term = term * q / n;
        sum += term;
    }
    // Scaling by 2^m is exact in quad precision; the conversion to double
    // rounds once, to nearest even.
    return double(sum * __float128(std::ldexp(1.0, int(m))));
}

TEST(Pow2, CorrectlyRoundedOverEveryArgumentTheSequencerUses) {
    // Linear frequencies: (4608 - period + period_delta) x f(1/768) with
    // the integer between -4351 and 14526 for any note, finetune and offset;
    // Amiga periods: k x f(1/12) with k between -139 and 132.
    const double one_768th = double(1.0f / 768.0f), one_12th = double(1.0f / 12.0f);
    int mismatches = 0;
    for (int n = -20000; n <= 20000; ++n) {
        const double x = n * one_768th;
        if (pow2(x) != reference_pow2(x) && ++mismatches < 10) ADD_FAILURE() << std::hexfloat << x;
    }
    for (int k = -300; k <= 300; ++k) {
        const double x = k * one_12th;
        if (pow2(x) != reference_pow2(x) && ++mismatches < 10) ADD_FAILURE() << std::hexfloat << x;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Pow2, CorrectlyRoundedElsewhere) {
    for (int e = -1022; e <= 1023; ++e) EXPECT_EQ(pow2(e), std::ldexp(1.0, e)) << e;
    EXPECT_EQ(pow2(0.5), 0x1.6a09e667f3bcdp+0);
    EXPECT_EQ(pow2(-0.0), 1.0);
    EXPECT_EQ(pow2(1024.0), HUGE_VAL);
    EXPECT_EQ(pow2(-2000.0), 0.0);
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> wide(-1000.0, 1000.0), narrow(-1.0, 1.0);
    int mismatches = 0;
    for (int i = 0; i < 100000; ++i) {
        const double x = (i & 1) ? wide(random) : narrow(random);
        if (pow2(x) != reference_pow2(x) && ++mismatches < 10) ADD_FAILURE() << std::hexfloat << x;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
