// The voice mixer: hand-worked frames for each interpolation, loops, ends,
// ramps, voice order and silent voices, run on every inner-loop path this
// machine has; every fast path held bit for bit against the frame-by-frame
// reference over random voices and call splits, in each interpolation;
// reads kept inside each sample's storage.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/config.h"
#include "mixer/interpolation_tables.h"
#include "mixer/mix_kernels.h"
#include "mixer/mix_path.h"
#include "mixer/voice.h"
#include "song/song.h"

namespace {

// A sample with no frames, as a channel plays where the song has nothing.
const Sample silent_sample{};


// The voice table the tests mix; named as the mixer's fields are.
VoiceTable table;
Voice (&voices)[NUM_VOICES] = table.voices;
int32_t& ramp_samples = table.ramp_samples;
float& ramp_reciprocal = table.ramp_reciprocal;

constexpr float GAIN_UNIT = 0x1.010102p-8f;  // nearest float to 1/255

// Roundings to single precision the way the mixer must do them; volatile so
// that this file's own optimiser cannot skip them either.
float gain_of(int32_t loudness) {
    volatile float g = float(double(loudness) * double(GAIN_UNIT));
    return g;
}
float ramp_step_of(int32_t difference, float reciprocal) {
    volatile float s = float(double(difference) * double(GAIN_UNIT) * double(reciprocal));
    return s;
}
float ramp_start_of(int32_t cur) {
    volatile float g = float(double(cur) * 0x1p-8 * double(GAIN_UNIT));
    return g;
}
float added(float buffer, double y, double gain) {
    volatile float v = float(double(buffer) + y * gain);
    return v;
}
double weight_of(uint32_t frac) { return double(frac >> 1) * 0x1p-31; }
double lerp(double a, double b, uint32_t frac) { return a + weight_of(frac) * (b - a); }

constexpr int32_t METHODS[] = {MIX_LINEAR, MIX_NONE, MIX_CUBIC, MIX_SINC};
const char* method_name(int32_t method) {
    static const char* const names[] = {"linear", "none", "cubic", "sinc"};
    return names[method];
}

// What each interpolation reads at position i + frac * 2^-32 of frames, by
// its definition, with every frame outside them read as 0: frame i alone,
// the line from frame i to i + 1, or the coefficient row of the phase (the
// fraction's top 10 bits) over frames i - 1 .. i + 2 or i - 3 .. i + 4.
double defined_read(int32_t method, const std::vector<int16_t>& frames, int64_t i, uint32_t frac) {
    auto x = [&](int64_t j) { return j >= 0 && j < int64_t(frames.size()) ? double(frames[size_t(j)]) : 0.0; };
    const int32_t phase = int32_t(frac >> 22);
    double y = 0.0;
    switch (method) {
        case MIX_NONE:
            return x(i);
        case MIX_CUBIC:
            for (int32_t k = 0; k < 4; ++k) y += mix_cubic_rows[phase][k] * x(i - 1 + k) / 16384.0;
            return y;
        case MIX_SINC:
            for (int32_t k = 0; k < 8; ++k) y += mix_sinc_rows[phase][k] * x(i - 3 + k) / 16384.0;
            return y;
        default:
            return lerp(x(i), x(i + 1), frac);
    }
}
uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

constexpr uint64_t ONE = uint64_t(1) << 32;  // one frame in 32.32

std::vector<MixPath> available_paths() {
    std::vector<MixPath> paths;
    for (MixPath p : {MIX_PATH_REFERENCE, MIX_PATH_SCALAR, MIX_PATH_AVX2, MIX_PATH_AVX512})
        if (mix_select_path(p)) paths.push_back(p);
    return paths;
}

// Where a sample's storage is placed: on the heap as the loader places it,
// or with its first or its last byte against a page that cannot be read, so
// that a read before or after the storage faults.
enum Fence { NO_FENCE, FENCE_BEFORE, FENCE_AFTER };

// Zeroed storage of the loader's layout (song_sample_storage_alloc) for
// length frames, fenced as asked; returns the sample's frame 0.
int16_t* fenced_storage_alloc(uint32_t length, Fence fence, void** map, size_t* map_bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = 2 * (size_t(SAMPLE_PAD_FRONT) + length + 8 + SAMPLE_PAD_BACK);
    const size_t inner = (bytes + page - 1) / page * page;
    *map_bytes = inner + 2 * page;
    *map = mmap(nullptr, *map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (*map == MAP_FAILED) return nullptr;
    char* first = static_cast<char*>(*map);
    if (mprotect(first, page, PROT_NONE) != 0 || mprotect(first + page + inner, page, PROT_NONE) != 0)
        return nullptr;
    char* storage = first + page + (fence == FENCE_AFTER ? inner - bytes : 0);
    return reinterpret_cast<int16_t*>(storage) + SAMPLE_PAD_FRONT;
}

// Samples laid out as the loader leaves them: padded storage, the guard
// frame after a loop, zeros after the data.
class SampleSet {
public:
    ~SampleSet() {
        for (const Owned& o : owned_) {
            if (o.map != nullptr) munmap(o.map, o.map_bytes);
            else song_sample_storage_free(o.sample->data);
            delete o.sample;
        }
    }
    Sample* add(const std::vector<int16_t>& frames, uint8_t mode, uint32_t loop_start = 0,
                uint32_t loop_length = 0, Fence fence = NO_FENCE) {
        auto* s = new Sample{};
        s->length = uint32_t(frames.size());
        s->loop_mode = mode;
        s->loop_start = mode == LOOP_NONE ? 0 : loop_start;
        s->loop_length = mode == LOOP_NONE ? s->length : loop_length;
        s->bits = 16;
        Owned o{s, nullptr, 0};
        s->data = fence == NO_FENCE ? song_sample_storage_alloc(s->length)
                                    : fenced_storage_alloc(s->length, fence, &o.map, &o.map_bytes);
        owned_.push_back(o);
        if (s->data == nullptr) return nullptr;
        for (size_t k = 0; k < frames.size(); ++k) s->data[k] = frames[k];
        const uint32_t end = s->loop_start + s->loop_length;
        if (mode == LOOP_FORWARD) s->data[end] = s->data[s->loop_start];
        if (mode == LOOP_PINGPONG) s->data[end] = s->data[end - 1];
        return s;
    }

    // One of the samples, or now and then the empty sample.
    const Sample* pick(std::mt19937& rng) const {
        const size_t k = rng() % (owned_.size() + 1);
        return k == owned_.size() ? &silent_sample : owned_[k].sample;
    }

private:
    struct Owned {
        Sample* sample;
        void* map;  // a fenced sample's pages, else null
        size_t map_bytes;
    };
    std::vector<Owned> owned_;
};

void clear_voices() {
    std::memset(voices, 0, sizeof voices);
    table.silent = 0;
    table.interpolation = MIX_LINEAR;
    for (Voice& v : voices) {
        v.step_int = 1;
        v.gain_unit = GAIN_UNIT;
        v.units_per_gain = 255.0f;
    }
    ramp_samples = 128;
    ramp_reciprocal = 1.0f / 128.0f;
}

// A voice already at its targets (no ramp pending), or freshly triggered.
Voice& play(int32_t index, const Sample* s, uint64_t step, int32_t left, int32_t right,
            bool settled = true, uint64_t pos = 0) {
    Voice& v = voices[index];
    v.sample = s;
    v.pos_int = int32_t(uint32_t(pos >> 32));
    v.pos_frac = uint32_t(pos);
    v.step_int = uint32_t(step >> 32);
    v.step_frac = uint32_t(step);
    v.direction = VOICE_FORWARD;
    v.left_target = left;
    v.right_target = right;
    v.cur_left = settled ? left * 256 : 0;
    v.cur_right = settled ? right * 256 : 0;
    v.seen_left = settled ? left : 0;
    v.seen_right = settled ? right : 0;
    v.ramp_frames = 0;
    return v;
}

float loudest_of(const std::vector<float>& out) {
    float m = 0.0f;
    for (float v : out) m = std::max(m, std::fabs(v));
    return m;
}

uint64_t position(const Voice& v) { return (uint64_t(uint32_t(v.pos_int)) << 32) | v.pos_frac; }

std::vector<int16_t> ramp_frames_of(int32_t n, int32_t first, int32_t stride) {
    std::vector<int16_t> f(size_t(n), 0);
    for (int32_t k = 0; k < n; ++k) f[size_t(k)] = int16_t(first + stride * k);
    return f;
}

class MixerPaths : public ::testing::TestWithParam<MixPath> {
protected:
    void SetUp() override {
        clear_voices();
        ASSERT_TRUE(mix_select_path(GetParam()));
    }
    void TearDown() override {
        clear_voices();
        mix_select_path(MIX_PATH_AUTO);
    }
    // Mixes into a fresh zero buffer.
    std::vector<float> mix(int32_t frames) {
        std::vector<float> out(size_t(2 * frames), 0.0f);
        mix_voices(&table, out.data(), frames);
        return out;
    }
    // Expects the buffer to hold exactly y[k] * gains for one voice.
    void expect_frames(const std::vector<float>& out, const std::vector<double>& y, float gl,
                       float gr, size_t first = 0) {
        for (size_t k = 0; k < y.size(); ++k) {
            ASSERT_EQ(bits_of(out[2 * (first + k)]), bits_of(added(0.0f, y[k], gl))) << "frame " << first + k;
            ASSERT_EQ(bits_of(out[2 * (first + k) + 1]), bits_of(added(0.0f, y[k], gr)))
                << "frame " << first + k;
        }
    }
    SampleSet samples_;
};

std::string path_label(const ::testing::TestParamInfo<MixPath>& info) {
    return mix_path_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Paths, MixerPaths, ::testing::ValuesIn(available_paths()), path_label);

// The reference path runs the reference loops, for every frame it mixes,
// and no other path runs them: a path that fell back to other loops would
// leave the lockstep comparison comparing those loops with themselves.
TEST_P(MixerPaths, OnlyTheReferencePathRunsTheReferenceLoops) {
    ASSERT_EQ(mix_current_path(), GetParam());
    // Step 1 through a loop of 64 frames: two stretches, 64 and 36 frames.
    const Sample* s = samples_.add(ramp_frames_of(64, 1, 1), LOOP_FORWARD, 0, 64);
    play(0, s, ONE, 64, 64);
    const int64_t before = mix_reference_frames();
    mix(100);
    EXPECT_EQ(mix_reference_frames() - before, GetParam() == MIX_PATH_REFERENCE ? 100 : 0);
}

TEST_P(MixerPaths, InterpolatesAtTheReadPosition) {
    const std::vector<int16_t> frames = {1000, -2000, 3000, 7, -32768, 32767, 0, 0, 0, 0, 0, 0};
    const Sample* s = samples_.add(frames, LOOP_NONE);
    struct Case {
        const char* what;
        uint64_t step, pos;
        std::vector<double> y;
        uint64_t pos_after;
    };
    const Case cases[] = {
        {"step 1", ONE, 0, {1000, -2000, 3000, 7, -32768, 32767}, 6 * ONE},
        {"step 0.5", ONE / 2, 0, {1000, -500, -2000, 500, 3000, 1503.5}, 3 * ONE},
        // The weight drops the lowest fraction bit, and so does every advance:
        // 3 -> 2 + 2^31, then 2 + 2^32 carries into frame 1.
        {"fraction 3, step 0.5", ONE / 2, 3,
         {lerp(1000, -2000, 3), lerp(1000, -2000, 0x80000002u), lerp(-2000, 3000, 2)},
         ONE + 0x80000002u},
        {"step 1.25 from 0.75", ONE + ONE / 4, 3 * ONE / 4,
         {lerp(1000, -2000, 0xC0000000u), 3000, lerp(7, -32768, 0x40000000u),
          lerp(-32768, 32767, 0x80000000u)},
         5 * ONE + 3 * ONE / 4},
    };
    const float gl = gain_of(128), gr = gain_of(37);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_voices();
        play(0, s, c.step, 128, 37, true, c.pos);
        const auto out = mix(int32_t(c.y.size()));
        expect_frames(out, c.y, gl, gr);
        EXPECT_EQ(position(voices[0]), c.pos_after);
    }
}

// Each interpolation reads as its definition says, also where its frames
// reach past either end of the sample: a voice from 9 frames before the
// sample to its end, one frame a frame, at three fractions.
TEST_P(MixerPaths, EveryInterpolationReadsAsDefinedAcrossTheSampleEdges) {
    const std::vector<int16_t> frames = {1000, -2000, 3000, 7, -32768, 32767};
    const Sample* s = samples_.add(frames, LOOP_NONE);
    const float gl = gain_of(128), gr = gain_of(37);
    for (const int32_t method : METHODS) {
        for (const uint32_t frac : {0u, 0x80000000u, 0x4D2E6F9Cu}) {
            SCOPED_TRACE(testing::Message() << method_name(method) << ", fraction " << frac);
            clear_voices();
            table.interpolation = method;
            play(0, s, ONE, 128, 37, true, (uint64_t(-9) << 32) | frac);
            const auto out = mix(20);
            std::vector<double> y;
            for (int64_t i = -9; i < int64_t(frames.size()); ++i)
                y.push_back(defined_read(method, frames, i, frac));
            expect_frames(out, y, gl, gr);
            for (size_t k = 2 * y.size(); k < out.size(); ++k) ASSERT_EQ(bits_of(out[k]), 0u) << k;
            EXPECT_EQ(voices[0].sample, nullptr);
        }
    }
}

// Worked by hand: halfway between frames the cubic weighs its four frames
// -1/16, 9/16, 9/16, -1/16; every interpolation passes a constant sample
// unchanged at any phase, and at a whole position reads the frame itself.
TEST_P(MixerPaths, InterpolationsAtHalfAndWholePositions) {
    const Sample* s = samples_.add({1600, -3200, 4800, 16, 0, 0, 0, 0, 0, 0, 0, 0}, LOOP_NONE);
    play(0, s, ONE, 128, 37, true, 2 * ONE + ONE / 2);
    table.interpolation = MIX_CUBIC;
    // 2.5 reads frames 1..4: (3200 + 9 * 4800 + 9 * 16 - 0) / 16; 3.5 reads
    // frames 2..5: (-4800 + 9 * 16 + 0 - 0) / 16.
    expect_frames(mix(2), {2909, -291}, gain_of(128), gain_of(37));

    const Sample* flat = samples_.add(std::vector<int16_t>(40, -12345), LOOP_FORWARD, 0, 40);
    for (const int32_t method : METHODS) {
        SCOPED_TRACE(method_name(method));
        clear_voices();
        table.interpolation = method;
        play(0, flat, ONE + 0x2F0F1E3Eu, 64, 64, true, 10 * ONE + 0x12345678u);
        expect_frames(mix(17), std::vector<double>(17, -12345), gain_of(64), gain_of(64));
        clear_voices();
        table.interpolation = method;
        play(0, s, ONE, 64, 64);
        expect_frames(mix(4), {1600, -3200, 4800, 16}, gain_of(64), gain_of(64));
    }
}

// A silent voice moves on exactly as a heard one, and the others sum as if
// it were not there, to the bit: the sum runs in voice order either way.
TEST_P(MixerPaths, SilentVoicesMoveOnUnheard) {
    const Sample* looped = samples_.add(ramp_frames_of(300, -9000, 61), LOOP_PINGPONG, 40, 200);
    const Sample* once = samples_.add(ramp_frames_of(700, 12000, -31), LOOP_NONE);
    const int32_t playing[] = {0, 5, 31, 32, 37, 63};
    const uint64_t silent = uint64_t(1) << 5 | uint64_t(1) << 37 | uint64_t(1) << 63;
    auto start = [&] {
        clear_voices();
        for (const int32_t i : playing) {
            play(i, i % 2 ? looped : once, ONE / 3 + uint64_t(i) * 0x1234567u, 20 + i, 90 - i,
                 i % 3 != 0, uint64_t(i) << 32);
        }
    };
    for (const int32_t method : METHODS) {
        SCOPED_TRACE(method_name(method));
        start();
        table.interpolation = method;
        const auto heard = mix(900);
        Voice after_heard[NUM_VOICES];
        std::memcpy(after_heard, voices, sizeof voices);

        start();
        table.interpolation = method;
        table.silent = silent;
        const auto quiet = mix(900);
        EXPECT_EQ(std::memcmp(after_heard, voices, sizeof voices), 0);

        start();
        table.interpolation = method;
        for (int32_t i = 0; i < NUM_VOICES; ++i)
            if ((silent >> i) & 1) voices[i].sample = nullptr;
        const auto without = mix(900);
        ASSERT_EQ(std::memcmp(quiet.data(), without.data(), quiet.size() * 4), 0);
        EXPECT_NE(std::memcmp(quiet.data(), heard.data(), quiet.size() * 4), 0);
    }
}

// The rounding of the gain to single precision, of every stored value and of
// the ramp steps must survive optimisation; these values tell them apart.
TEST_P(MixerPaths, RoundsGainsAndStoresToSinglePrecision) {
    const double unrounded = 37.0 * double(GAIN_UNIT);
    int16_t telling = 0;
    for (int32_t y = 1; y < 32768 && telling == 0; ++y) {
        volatile float a = float(y * double(gain_of(37)));
        volatile float b = float(y * unrounded);
        if (a != b) telling = int16_t(y);
    }
    ASSERT_NE(telling, 0);
    const Sample* s = samples_.add(std::vector<int16_t>(64, telling), LOOP_FORWARD, 0, 64);
    play(0, s, ONE, 37, 37);
    auto out = mix(4);
    for (float v : out) ASSERT_EQ(bits_of(v), bits_of(added(0.0f, telling, gain_of(37))));

    // A ramp from 0 to 37: frame k uses k * step with the step rounded to
    // single; frame 3 with an unrounded step would differ.
    clear_voices();
    play(0, s, ONE, 37, 37, false);
    out = mix(128);
    const float step = ramp_step_of(37, 1.0f / 128.0f);
    for (int32_t k = 0; k < 128; ++k)
        ASSERT_EQ(bits_of(out[size_t(2 * k)]), bits_of(added(0.0f, telling, double(k) * step))) << k;
}

TEST_P(MixerPaths, ForwardLoopWrapsAtTheLoopEnd) {
    const Sample* s = samples_.add(ramp_frames_of(40, 1, 100), LOOP_FORWARD, 10, 20);
    play(0, s, ONE, 64, 64, true, 25 * ONE);
    const auto out = mix(10);
    expect_frames(out, {2501, 2601, 2701, 2801, 2901, 1001, 1101, 1201, 1301, 1401}, gain_of(64),
                  gain_of(64));
    EXPECT_EQ(position(voices[0]), 15 * ONE);

    // From the loop start the chunk ends exactly on the end, which wraps.
    play(0, s, ONE, 64, 64, true, 10 * ONE);
    mix(20);
    EXPECT_EQ(position(voices[0]), 10 * ONE);
    EXPECT_EQ(voices[0].direction, VOICE_FORWARD);
}

TEST_P(MixerPaths, PingPongLoopReflectsAtBothEnds) {
    const Sample* s = samples_.add(ramp_frames_of(30, 5, 100), LOOP_PINGPONG, 10, 20);
    const int16_t* d = s->data;
    play(0, s, ONE, 64, 0, true, 10 * ONE);
    struct Leg {
        int32_t pos_int;
        uint32_t pos_frac;
        int32_t direction;
    };
    // After every 20 frames, as the loop's arithmetic gives it.
    const Leg legs[] = {{29, 0xFFFFFFFFu, VOICE_BACKWARD},
                        {10, 1, VOICE_FORWARD},
                        {29, 0xFFFFFFFFu, VOICE_BACKWARD}};
    std::vector<double> y;
    for (int32_t k = 0; k < 20; ++k) y.push_back(d[10 + k]);
    for (int32_t k = 0; k < 20; ++k) y.push_back(lerp(d[29 - k], d[30 - k], 0xFFFFFFFEu));
    for (int32_t k = 0; k < 20; ++k) y.push_back(d[10 + k]);
    std::vector<float> out;
    for (const Leg& leg : legs) {
        const auto part = mix(20);
        out.insert(out.end(), part.begin(), part.end());
        EXPECT_EQ(voices[0].pos_int, leg.pos_int);
        EXPECT_EQ(voices[0].pos_frac, leg.pos_frac);
        EXPECT_EQ(voices[0].direction, leg.direction);
    }
    expect_frames(out, y, gain_of(64), 0.0f);

    // A step longer than the loop: one end reflects into the other.
    // 0 and 4.5 are read; 9.0 -> 1 - 2^-32 (below the start) -> 3.0 forward;
    // 3.0 is read; 7.5 -> 2.5 - 2^-32 backward; that is read, and its advance
    // to -2 - 2^-31 reflects to 6 + 2^-32, then to 4 - 2^-31, backward.
    clear_voices();
    const Sample* tight = samples_.add({10, 20, 30, 40, 50, 60}, LOOP_PINGPONG, 2, 3);
    play(0, tight, 4 * ONE + ONE / 2, 64, 64);
    const auto bounced = mix(4);
    expect_frames(bounced, {10, 50, 40, lerp(30, 40, 0x7FFFFFFFu)}, gain_of(64), gain_of(64));
    EXPECT_EQ(voices[0].pos_int, 3);
    EXPECT_EQ(voices[0].pos_frac, 0xFFFFFFFEu);
    EXPECT_EQ(voices[0].direction, VOICE_BACKWARD);
}

TEST_P(MixerPaths, UnloopedSampleEndsInsideTheCall) {
    const Sample* s = samples_.add(ramp_frames_of(100, -5000, 97), LOOP_NONE);
    play(0, s, ONE, 100, 30);
    const auto out = mix(300);
    std::vector<double> y;
    for (int32_t k = 0; k < 100; ++k) y.push_back(s->data[k]);
    expect_frames(out, y, gain_of(100), gain_of(30));
    for (size_t k = 200; k < out.size(); ++k) ASSERT_EQ(bits_of(out[k]), 0u) << k;
    EXPECT_EQ(voices[0].sample, nullptr);
    EXPECT_EQ(position(voices[0]), 0u);
}

TEST_P(MixerPaths, EmptySampleStopsAtOnce) {
    play(0, &silent_sample, ONE, 64, 64);
    const auto out = mix(16);
    for (float v : out) ASSERT_EQ(bits_of(v), 0u);
    EXPECT_EQ(voices[0].sample, nullptr);
    EXPECT_EQ(position(voices[0]), 0u);
}


// A fresh trigger ramps from silence: frame k uses k * step, and after
// ramp_samples frames the loudnesses sit exactly on the targets.
TEST_P(MixerPaths, RampRisesFromATriggerAndSettles) {
    const Sample* s = samples_.add(std::vector<int16_t>(256, 12345), LOOP_FORWARD, 0, 256);
    play(0, s, ONE, 63, 64, false);
    const auto out = mix(200);
    const float step_l = ramp_step_of(63, 1.0f / 128.0f), step_r = ramp_step_of(64, 1.0f / 128.0f);
    for (int32_t k = 0; k < 200; ++k) {
        const double gl = k < 128 ? double(k) * step_l : gain_of(63);
        const double gr = k < 128 ? double(k) * step_r : gain_of(64);
        ASSERT_EQ(bits_of(out[size_t(2 * k)]), bits_of(added(0.0f, 12345, gl))) << k;
        ASSERT_EQ(bits_of(out[size_t(2 * k + 1)]), bits_of(added(0.0f, 12345, gr))) << k;
    }
    EXPECT_EQ(voices[0].cur_left, 63 * 256);
    EXPECT_EQ(voices[0].cur_right, 64 * 256);
    EXPECT_EQ(voices[0].ramp_frames, 0);
    EXPECT_EQ(voices[0].ramp_step_left, 0.0f);
}

// A voice may count in finer units than whole loudness steps (the complete
// set's are 65280 times finer): its own gain unit makes every gain, and the
// loudness a ramp cut short writes back counts in its units. Left ramps from
// 0 toward 5885220 by a step of 26751 units a frame, as a sequencer set it
// up; right stays at 5000. Loop ends cut the ramp every 64 frames, and it
// goes on from the loudness written back; at its end the targets hold.
TEST_P(MixerPaths, VoiceInFinerUnitsRampsInThem) {
    constexpr float FINE_GAIN = float(double(GAIN_UNIT) / 65280.0);
    constexpr float FINE_UNITS = 255.0f * 65280.0f;
    auto fine_gain = [&](double units) {
        volatile float g = float(units * double(FINE_GAIN));
        return double(g);
    };
    const Sample* s = samples_.add(std::vector<int16_t>(64, 1000), LOOP_FORWARD, 0, 64);
    Voice& v = play(0, s, ONE, 5885220, 5000);
    v.gain_unit = FINE_GAIN;
    v.units_per_gain = FINE_UNITS;
    v.cur_left = 0;
    v.ramp_frames = 220;
    v.ramp_step_left = float(26751.0 * double(FINE_GAIN));
    v.ramp_step_right = 0.0f;
    const double step = double(v.ramp_step_left);
    const auto out = mix(300);
    // Each loop end (every 64 frames) cuts the ramp; the next chunk starts
    // from the loudness written back, in 1/256 of a unit.
    int32_t cur = 0;
    for (int32_t k = 0; k < 300; ++k) {
        const int32_t start = k < 220 ? k / 64 * 64 : 220;
        if (k == start && k > 0) {
            const int32_t count = k - (k - 1) / 64 * 64;
            cur = int32_t(std::llrint((fine_gain(cur / 256.0) + count * step) * double(FINE_UNITS) * 256.0));
        }
        const double gl = k < 220 ? fine_gain(cur / 256.0) + (k - start) * step : fine_gain(5885220);
        ASSERT_EQ(bits_of(out[size_t(2 * k)]), bits_of(added(0.0f, 1000, gl))) << k;
        ASSERT_EQ(bits_of(out[size_t(2 * k + 1)]), bits_of(added(0.0f, 1000, fine_gain(5000)))) << k;
    }
    EXPECT_EQ(v.cur_left, 5885220 * 256);
    EXPECT_EQ(v.ramp_frames, 0);
}

// Cut by the end of a call, a ramp goes on in the next call with its stored
// steps from the loudness written back, rounded to 1/256 units; a change of
// a target (here by 1) replaces it with a full new ramp from there.
TEST_P(MixerPaths, RampContinuesAcrossCallsAndRestartsOnANewTarget) {
    const Sample* s = samples_.add(std::vector<int16_t>(512, -23456), LOOP_FORWARD, 0, 512);
    play(0, s, ONE, 63, 64, false);
    const float step_l = ramp_step_of(63, 1.0f / 128.0f), step_r = ramp_step_of(64, 1.0f / 128.0f);

    auto out = mix(50);
    const int32_t cur_l = int32_t(std::llrint(50.0 * step_l * 255.0 * 256.0));
    const int32_t cur_r = int32_t(std::llrint(50.0 * step_r * 255.0 * 256.0));
    EXPECT_EQ(voices[0].cur_left, cur_l);
    EXPECT_EQ(voices[0].cur_right, cur_r);
    EXPECT_EQ(voices[0].ramp_frames, 78);

    out = mix(30);
    const double g_l = ramp_start_of(cur_l), g_r = ramp_start_of(cur_r);
    for (int32_t k = 0; k < 30; ++k) {
        ASSERT_EQ(bits_of(out[size_t(2 * k)]), bits_of(added(0.0f, -23456, g_l + k * double(step_l))));
        ASSERT_EQ(bits_of(out[size_t(2 * k + 1)]), bits_of(added(0.0f, -23456, g_r + k * double(step_r))));
    }
    EXPECT_EQ(voices[0].ramp_frames, 48);
    const int32_t cur2_l = int32_t(std::llrint((g_l + 30.0 * step_l) * 255.0 * 256.0));
    const int32_t cur2_r = int32_t(std::llrint((g_r + 30.0 * step_r) * 255.0 * 256.0));
    EXPECT_EQ(voices[0].cur_left, cur2_l);

    voices[0].left_target = 62;
    out = mix(200);
    const float new_l = ramp_step_of(62 - cur2_l / 256, 1.0f / 128.0f);
    const float new_r = ramp_step_of(64 - cur2_r / 256, 1.0f / 128.0f);
    const double h_l = ramp_start_of(cur2_l), h_r = ramp_start_of(cur2_r);
    for (int32_t k = 0; k < 200; ++k) {
        const double gl = k < 128 ? h_l + k * double(new_l) : gain_of(62);
        const double gr = k < 128 ? h_r + k * double(new_r) : gain_of(64);
        ASSERT_EQ(bits_of(out[size_t(2 * k)]), bits_of(added(0.0f, -23456, gl))) << k;
        ASSERT_EQ(bits_of(out[size_t(2 * k + 1)]), bits_of(added(0.0f, -23456, gr))) << k;
    }
    EXPECT_EQ(voices[0].seen_left, 62);
    EXPECT_EQ(voices[0].cur_left, 62 * 256);

    // Settled, then one target moves by 1: a full-length ramp.
    voices[0].right_target = 65;
    mix(5);
    EXPECT_EQ(voices[0].ramp_frames, 123);
    EXPECT_EQ(voices[0].ramp_step_left, 0.0f);
    EXPECT_EQ(voices[0].ramp_step_right, ramp_step_of(1, 1.0f / 128.0f));
}

// The lower voice's contribution is added and rounded first; the values are
// picked so that the other order rounds differently.
TEST_P(MixerPaths, SumsVoicesInIndexOrder) {
    int16_t a = 0, b = 0;
    for (int32_t x = 30001; x < 32768 && a == 0; ++x) {
        for (int32_t y = 1; y < 200 && a == 0; ++y) {
            const float first = added(added(0.0f, x, gain_of(101)), y, gain_of(3));
            const float other = added(added(0.0f, y, gain_of(3)), x, gain_of(101));
            if (first != other) a = int16_t(x), b = int16_t(y);
        }
    }
    ASSERT_NE(a, 0);
    const Sample* sa = samples_.add(std::vector<int16_t>(64, a), LOOP_FORWARD, 0, 64);
    const Sample* sb = samples_.add(std::vector<int16_t>(64, b), LOOP_FORWARD, 0, 64);
    play(3, sa, ONE, 101, 101);
    play(40, sb, ONE, 3, 3);
    const auto out = mix(8);
    const float expected = added(added(0.0f, a, gain_of(101)), b, gain_of(3));
    for (float v : out) ASSERT_EQ(bits_of(v), bits_of(expected));
}

TEST_P(MixerPaths, NonPositiveFrameCountsChangeNothing) {
    const Sample* s = samples_.add(std::vector<int16_t>(64, 100), LOOP_FORWARD, 0, 64);
    play(0, s, ONE + 12345, 10, 20, false);
    Voice before[NUM_VOICES];
    std::memcpy(before, voices, sizeof voices);
    for (int32_t frames : {0, -1, -884}) {
        float out[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        mix_voices(&table, out, frames);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[3], 4.0f);
        EXPECT_EQ(std::memcmp(before, voices, sizeof voices), 0) << frames;
    }
}

// A position standing before frame 0 of a loop that starts at 0 reads the
// zeroed frame before the sample: here a backward voice lands exactly on
// the start and reflects to -2^-32.
TEST_P(MixerPaths, FrameBeforeTheSampleReadsAsSilence) {
    const Sample* s = samples_.add({8000, 4000, 2000, 1000}, LOOP_PINGPONG, 0, 4);
    play(0, s, ONE, 64, 64);
    voices[0].direction = VOICE_BACKWARD;
    const auto out = mix(2);
    expect_frames(out, {lerp(0, 8000, 0xFFFFFFFFu), lerp(8000, 4000, 0xFFFFFFFEu)}, gain_of(64),
                  gain_of(64));
    EXPECT_EQ(voices[0].direction, VOICE_FORWARD);
}

// A voice standing past its end (forward beyond the loop end, or beyond the
// sample's length when it is already beyond the loop end; backward below the
// loop start) meets that end at once in the next call, before any frame:
// the loop wraps or reflects it back into the loop, which keeps sounding,
// and an unlooped voice stops. A pending ramp starts with the first frame
// that is mixed. Sample: S[k] = 5 + 100k, loop 10..30 in 40 frames; the
// guard S[30] is S[10] (1005) for the forward loop and S[29] (2905) for
// ping-pong. Step 1, one call of 3 frames.
TEST_P(MixerPaths, VoicePastItsEndMeetsItInTheNextCall) {
    const Sample* fwd = samples_.add(ramp_frames_of(40, 5, 100), LOOP_FORWARD, 10, 20);
    const Sample* ping = samples_.add(ramp_frames_of(40, 5, 100), LOOP_PINGPONG, 10, 20);
    const Sample* once = samples_.add(ramp_frames_of(40, 5, 100), LOOP_NONE);
    struct Case {
        const char* what;
        const Sample* sample;
        uint64_t pos;
        int32_t direction;
        bool settled;
        std::vector<double> y;
        const Sample* sample_after;
        uint64_t pos_after;
        int32_t direction_after;
    };
    const Case cases[] = {
        // 30.25 -> 10.25.
        {"forward loop, a quarter past the loop end", fwd, 30 * ONE + ONE / 4, VOICE_FORWARD, true,
         {1030, 1130, 1230}, fwd, 13 * ONE + ONE / 4, VOICE_FORWARD},
        // Beyond the loop end the end is the length 40; 41.5 lies past it: -> 21.5.
        {"forward loop, past the length", fwd, 41 * ONE + ONE / 2, VOICE_FORWARD, true,
         {2155, 2255, 2355}, fwd, 24 * ONE + ONE / 2, VOICE_FORWARD},
        // 50 -> 30, still at the loop end -> 10.
        {"forward loop, a whole loop past", fwd, 50 * ONE, VOICE_FORWARD, true,
         {1005, 1105, 1205}, fwd, 13 * ONE, VOICE_FORWARD},
        // 60 - 30.25 - 2^-32 = 29 + 0xBFFFFFFF, backward; the first frame
        // reads S[29] and its guard copy.
        {"ping-pong forward, a quarter past the loop end", ping, 30 * ONE + ONE / 4,
         VOICE_FORWARD, true,
         {2905, lerp(2805, 2905, 0xBFFFFFFEu), lerp(2705, 2805, 0xBFFFFFFEu)}, ping,
         26 * ONE + 0xBFFFFFFEu, VOICE_BACKWARD},
        // The same with a ramp pending from silence: it starts at the first frame.
        {"ping-pong forward, past the end, ramp pending", ping, 30 * ONE + ONE / 4,
         VOICE_FORWARD, false,
         {2905, lerp(2805, 2905, 0xBFFFFFFEu), lerp(2705, 2805, 0xBFFFFFFEu)}, ping,
         26 * ONE + 0xBFFFFFFEu, VOICE_BACKWARD},
        // 20 - 9.75 - 2^-32 = 10 + 0x3FFFFFFF, forward.
        {"ping-pong backward, a quarter below the loop start", ping, 9 * ONE + 0xC0000000u,
         VOICE_BACKWARD, true,
         {lerp(1005, 1105, 0x3FFFFFFFu), lerp(1105, 1205, 0x3FFFFFFEu),
          lerp(1205, 1305, 0x3FFFFFFEu)},
         ping, 13 * ONE + 0x3FFFFFFEu, VOICE_FORWARD},
        // 51 (past the length 40) -> 60 - 51 - 2^-32 = 9 - 2^-32, below the
        // start -> 20 - (9 - 2^-32) - 2^-32 = 11, forward.
        {"ping-pong forward, reflected off both ends", ping, 51 * ONE, VOICE_FORWARD, true,
         {1105, 1205, 1305}, ping, 14 * ONE, VOICE_FORWARD},
        {"unlooped, a quarter past its end", once, 40 * ONE + ONE / 4, VOICE_FORWARD, true,
         {0, 0, 0}, nullptr, 0, VOICE_FORWARD},
        {"unlooped, frames past its end", once, 45 * ONE + 7, VOICE_FORWARD, false,
         {0, 0, 0}, nullptr, 0, VOICE_FORWARD},
    };
    const float gl = gain_of(64), gr = gain_of(37);
    const float step_l = ramp_step_of(64, 1.0f / 128.0f), step_r = ramp_step_of(37, 1.0f / 128.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_voices();
        Voice& v = play(0, c.sample, ONE, 64, 37, c.settled, c.pos);
        v.direction = c.direction;
        const auto out = mix(3);
        for (size_t k = 0; k < 3; ++k) {
            const double left = c.settled ? double(gl) : double(k) * step_l;
            const double right = c.settled ? double(gr) : double(k) * step_r;
            ASSERT_EQ(bits_of(out[2 * k]), bits_of(added(0.0f, c.y[k], left))) << "frame " << k;
            ASSERT_EQ(bits_of(out[2 * k + 1]), bits_of(added(0.0f, c.y[k], right))) << "frame " << k;
        }
        EXPECT_EQ(v.sample, c.sample_after);
        EXPECT_EQ(position(v), c.pos_after);
        EXPECT_EQ(v.direction, c.direction_after);
        if (c.sample_after != nullptr) {
            EXPECT_EQ(v.ramp_frames, c.settled ? 0 : 125);
        }
    }
}

// The end count rounds both operands down by 8 bits and the quotient up, so
// it can come out one frame longer than the exact count; a call or a ramp
// that stops after the exact count then leaves the voice just past its end.
// The next chunk meets that end at once.
TEST_P(MixerPaths, VoiceLeftJustPastItsEndByTheRoundedCount) {
    // step 7 + 254/2^32: the end count works with 7 * 2^24; from 2 steps - 2
    // units before the end it gives 3 frames, while 2 frames reach the end.
    const uint64_t step = 7 * ONE + 254;
    const Sample* s = samples_.add(ramp_frames_of(100, 100, 3), LOOP_NONE);
    play(0, s, step, 64, 64, true, 100 * ONE - (2 * step - 2));
    mix(2);
    ASSERT_EQ(voices[0].sample, s);
    ASSERT_EQ(voices[0].pos_int, 100);
    ASSERT_EQ(voices[0].pos_frac, 2u);
    auto out = mix(1000);
    for (float v : out) ASSERT_EQ(bits_of(v), 0u);
    EXPECT_EQ(voices[0].sample, nullptr);
    EXPECT_EQ(position(voices[0]), 0u);

    // Inside one call: a running ramp that ends after those 2 frames cuts the
    // chunk there; the next chunk finds the voice past its end and stops it.
    clear_voices();
    Voice& r = play(0, s, step, 64, 64, true, 100 * ONE - (2 * step - 2));
    r.cur_left = 60 * 256;
    r.ramp_frames = 2;
    r.ramp_step_left = ramp_step_of(4, 1.0f / 128.0f);
    out = mix(10);
    for (size_t k = 4; k < out.size(); ++k) ASSERT_EQ(bits_of(out[k]), 0u) << k;
    EXPECT_EQ(r.sample, nullptr);
    EXPECT_EQ(position(r), 0u);
    EXPECT_EQ(r.ramp_frames, 0);
    EXPECT_EQ(r.cur_left, 64 * 256);

    // A backward voice with a step of 200 frames stops 2^-31 below the start
    // 0 of a ping-pong loop over S[k] = k + 1 (S[600] = 600). The next call
    // reflects it to 2^-32 forward and reads 0, 200 and 400 (plus
    // 254 * 2^-32 per step); that chunk's end (3 frames, exact) reflects
    // 600 + 762 * 2^-32 to 599 + (2^32 - 763) * 2^-32, backward.
    clear_voices();
    const uint64_t fast = 200 * ONE + 254;
    const Sample* p = samples_.add(ramp_frames_of(600, 1, 1), LOOP_PINGPONG, 0, 600);
    play(0, p, fast, 64, 64, true, 2 * fast - 2);
    voices[0].direction = VOICE_BACKWARD;
    mix(2);
    ASSERT_EQ(voices[0].direction, VOICE_BACKWARD);
    ASSERT_EQ(voices[0].pos_int, -1);
    ASSERT_EQ(voices[0].pos_frac, 0xFFFFFFFEu);
    out = mix(3);
    expect_frames(out, {1, lerp(201, 202, 254), lerp(401, 402, 508)}, gain_of(64), gain_of(64));
    EXPECT_EQ(voices[0].pos_int, 599);
    EXPECT_EQ(voices[0].pos_frac, 0xFFFFFD05u);
    EXPECT_EQ(voices[0].direction, VOICE_BACKWARD);
    EXPECT_EQ(voices[0].sample, p);
}

// Steps far above any pitch (256 frames and more, as the complete set makes
// at its highest, and one below 2^-24 frame) through short samples of every kind,
// ping-pong voices both ways, starting at the sample or 2^24 frames away
// (forward before frame 0, backward beyond the loop end): so far that the
// end is not looked at, and one chunk of a long call carries the voice
// across the whole sample and on. Every read stays inside the sample's
// storage, in each interpolation: it lies against an unreadable page, before
// it and after it in turn, so a read beyond faults. The voices make what the
// reference makes of them; at a step of a frame or more an unlooped voice at the sample
// sounds its frame 0 and stops, and in the end every voice has met its
// end: unlooped ones stopped, looping ones inside their loop, give or take
// the frame by which a reflection at an edge or the rounded end count
// misses.
TEST_P(MixerPaths, HugeStepsStayInsideStorage) {
    struct Kind {
        std::vector<int16_t> frames;
        uint8_t mode;
        uint32_t loop_start, loop_length;
    };
    const Kind kinds[] = {{ramp_frames_of(3, 1, 1), LOOP_NONE, 0, 0},
                          {ramp_frames_of(5, 1, 1), LOOP_FORWARD, 1, 4},
                          {ramp_frames_of(5, 1, 1), LOOP_PINGPONG, 0, 5},
                          {ramp_frames_of(1, 1, 1), LOOP_PINGPONG, 0, 1}};
    const uint64_t steps[] = {255 * ONE + 0xFFFFFFFFu, 256 * ONE, 300 * ONE + 77, uint64_t(255)};
    const int64_t far = int64_t(1) << 24;
    // Voice 0 sounds from its first frame, voice 1 ramps up from silence;
    // the frames are 1 to 5, so no sum can pass this (and the rows of the
    // cubic and sinc, whose absolute values add up to less than 4, can
    // overshoot by no more than that, either way).
    const float loudest = 2 * 5 * gain_of(64);
    for (const int32_t method : METHODS) {
        const float lowest = method == MIX_CUBIC || method == MIX_SINC ? -4 * loudest : 0.0f;
        const float highest = method == MIX_CUBIC || method == MIX_SINC ? 4 * loudest : loudest;
        for (const Fence fence : {FENCE_BEFORE, FENCE_AFTER}) {
            for (const Kind& kind : kinds) {
                const Sample* s =
                    samples_.add(kind.frames, kind.mode, kind.loop_start, kind.loop_length, fence);
                ASSERT_NE(s, nullptr);
                const int64_t loop_end = kind.loop_start + kind.loop_length;
                for (const uint64_t step : steps) {
                    for (int32_t way = 0; way < (kind.mode == LOOP_PINGPONG ? 2 : 1); ++way) {
                        for (const int64_t away : {int64_t(0), far}) {
                            const bool backward = way == 1;
                            SCOPED_TRACE(testing::Message()
                                         << method_name(method) << ", fence " << fence
                                         << ", loop mode " << int(kind.mode)
                                         << ", step " << step << ", backward " << backward
                                         << ", away " << away);
                            const int64_t from = backward ? loop_end + away : -away;
                            const int32_t calls[] = {away == 0 ? 300 : 70000, 7};
                            auto start = [&] {
                                clear_voices();
                                table.interpolation = method;
                                play(0, s, step, 64, 64, true, uint64_t(from) << 32);
                                play(1, s, step + 1, 64, 64, false, (uint64_t(from) << 32) + ONE / 2);
                                for (const int32_t i : {0, 1})
                                    voices[i].direction = backward ? VOICE_BACKWARD : VOICE_FORWARD;
                            };
                            std::vector<float> expected[2];
                            Voice expected_voices[2];
                            const bool against_reference = GetParam() != MIX_PATH_REFERENCE;
                            if (against_reference) {
                                ASSERT_TRUE(mix_select_path(MIX_PATH_REFERENCE));
                                start();
                                for (int32_t c = 0; c < 2; ++c) expected[c] = mix(calls[c]);
                                std::memcpy(expected_voices, voices, sizeof expected_voices);
                                ASSERT_TRUE(mix_select_path(GetParam()));
                            }
                            start();
                            for (int32_t c = 0; c < 2; ++c) {
                                const auto out = mix(calls[c]);
                                for (size_t k = 0; k < out.size(); ++k) {
                                    ASSERT_TRUE(std::isfinite(out[k]) && out[k] >= lowest && out[k] <= highest)
                                        << "call " << c << " value " << k << ": " << out[k];
                                }
                                if (against_reference) {
                                    ASSERT_EQ(std::memcmp(out.data(), expected[c].data(), out.size() * 4), 0)
                                        << "call " << c;
                                }
                                if (kind.mode == LOOP_NONE && step >= ONE && away == 0) {
                                    const float first = c == 0 ? added(0.0f, 1, gain_of(64)) : 0.0f;
                                    for (size_t k = 0; k < out.size(); ++k)
                                        ASSERT_EQ(bits_of(out[k]), bits_of(k < 2 ? first : 0.0f))
                                            << "call " << c << " value " << k;
                                }
                            }
                            if (against_reference) {
                                EXPECT_EQ(std::memcmp(voices, expected_voices, sizeof expected_voices), 0);
                            }
                            if (step < ONE) continue;
                            for (const Voice& v : {voices[0], voices[1]}) {
                                if (kind.mode == LOOP_NONE) {
                                    EXPECT_EQ(v.sample, nullptr);
                                } else {
                                    EXPECT_EQ(v.sample, s);
                                    EXPECT_GE(v.pos_int, int64_t(kind.loop_start) - 1);
                                    EXPECT_LE(v.pos_int, loop_end);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// A step of many loop lengths wraps in the loop: a voice on a forward loop
// of 64 frames at 5 loops and 4.66 frames a frame (FastTracker 2's step at
// Amiga period 1) sounds the 4.66 frames alone, bit for bit, and so does a
// ping-pong voice a step of three whole rounds (six loop lengths) longer,
// either way.
TEST_P(MixerPaths, HugeStepsWrapModuloTheLoop) {
    std::vector<int16_t> frames(80);
    for (size_t k = 0; k < frames.size(); ++k) frames[k] = int16_t((k * 2654435761u) >> 16);
    const Sample* fwd = samples_.add(frames, LOOP_FORWARD, 16, 64);
    const Sample* ping = samples_.add(frames, LOOP_PINGPONG, 16, 64);
    const uint64_t small = 4 * ONE + 0xA8F5C28Fu;
    struct Case {
        const char* what;
        const Sample* sample;
        uint64_t extra;
        int32_t direction;
        uint64_t pos;
    } cases[] = {
        {"forward loop, 5 loops more", fwd, 5 * 64 * ONE, VOICE_FORWARD, 20 * ONE + 12345},
        {"ping-pong forward, 3 rounds more", ping, 6 * 64 * ONE, VOICE_FORWARD, 70 * ONE + 999},
        {"ping-pong backward, 3 rounds more", ping, 6 * 64 * ONE, VOICE_BACKWARD, 30 * ONE + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> outs[2];
        Voice after[2];
        for (int32_t big = 0; big < 2; ++big) {
            clear_voices();
            play(0, c.sample, small + (big ? c.extra : 0), 90, 40, true, c.pos);
            voices[0].direction = c.direction;
            outs[big] = mix(300);
            const auto more = mix(77);
            outs[big].insert(outs[big].end(), more.begin(), more.end());
            after[big] = voices[0];
        }
        ASSERT_EQ(std::memcmp(outs[0].data(), outs[1].data(), outs[0].size() * 4), 0);
        EXPECT_EQ(position(after[0]), position(after[1]));
        EXPECT_EQ(after[0].direction, after[1].direction);
        EXPECT_EQ(after[1].sample, c.sample);
        EXPECT_GT(loudest_of(outs[1]), 0.0f);
    }
}

// Frames of one call equal the same frames mixed in many small calls, for
// voices without ramps and steps whose end count is exact (the step's low
// byte 0): chunk bookkeeping carries over calls without a trace.
TEST_P(MixerPaths, SmallCallsEqualOneCall) {
    std::mt19937 rng(7);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    std::vector<const Sample*> pool;
    for (int32_t k = 0; k < 12; ++k) {
        const uint32_t n = pick(2, 200);
        std::vector<int16_t> frames(n);
        for (auto& f : frames) f = int16_t(rng());
        const uint8_t mode = k % 3 == 0 ? LOOP_NONE : k % 3 == 1 ? LOOP_FORWARD : LOOP_PINGPONG;
        const uint32_t start = pick(0, n - 1);
        pool.push_back(samples_.add(frames, mode, start, pick(1, n - start)));
    }
    for (int32_t round = 0; round < 20; ++round) {
        clear_voices();
        for (int32_t i = 0; i < NUM_VOICES; ++i) {
            const Sample* s = pool[rng() % pool.size()];
            const uint64_t step = (uint64_t(pick(0, 3)) << 32 | (rng() & 0xFFFFFF00u)) + 256;
            const int32_t left = rng() % 3 == 0 ? 0 : int32_t(pick(0, 128));
            const uint32_t loop_end = s->loop_start + s->loop_length;
            play(i, s, step, left, int32_t(pick(0, 128)), true,
                 (uint64_t(pick(0, loop_end - 1)) << 32) | rng());
        }
        Voice start[NUM_VOICES];
        std::memcpy(start, voices, sizeof voices);
        const auto whole = mix(1500);
        Voice after_whole[NUM_VOICES];
        std::memcpy(after_whole, voices, sizeof voices);

        std::memcpy(voices, start, sizeof voices);
        std::vector<float> pieces(whole.size(), 0.0f);
        for (int32_t done = 0; done < 1500;) {
            const int32_t n = std::min<int32_t>(int32_t(pick(1, 97)), 1500 - done);
            mix_voices(&table, pieces.data() + 2 * done, n);
            done += n;
        }
        ASSERT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * 4), 0) << round;
        ASSERT_EQ(std::memcmp(after_whole, voices, sizeof voices), 0) << round;
    }
}

// Every fast path against the reference, in lockstep, in each
// interpolation: random samples (no loop, forward and ping-pong loops, some
// of one to four frames), positions, directions, steps (ordinary, tiny,
// huge, 256 frames and more), loudnesses, ramps running or starting, target
// changes and triggers between calls, random call lengths. The buffer and
// every voice field must match to the bit, and the reference loops must
// have run for the reference and only for it.
class MixerLockstep : public ::testing::TestWithParam<std::tuple<MixPath, int32_t>> {
protected:
    void TearDown() override {
        mix_select_path(MIX_PATH_AUTO);
        clear_voices();
    }
};

INSTANTIATE_TEST_SUITE_P(FastPaths, MixerLockstep,
                         ::testing::Combine(::testing::Values(MIX_PATH_SCALAR, MIX_PATH_AVX2, MIX_PATH_AVX512),
                                            ::testing::ValuesIn(METHODS)),
                         [](const ::testing::TestParamInfo<std::tuple<MixPath, int32_t>>& info) {
                             return std::string(mix_path_name(std::get<0>(info.param))) + "_" +
                                    method_name(std::get<1>(info.param));
                         });

TEST_P(MixerLockstep, FastPathMatchesTheReference) {
    const MixPath path = std::get<0>(GetParam());
    const int32_t method = std::get<1>(GetParam());
    if (!mix_select_path(path))
        GTEST_SKIP() << "no " << mix_path_name(path) << " loops in this build or on this processor";
    ASSERT_TRUE(mix_select_path(MIX_PATH_REFERENCE));
    SampleSet samples;
    std::mt19937 rng(2024);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    for (int32_t k = 0; k < 40; ++k) {
        const uint32_t n = k < 8 ? pick(1, 4) : pick(2, 3000);
        std::vector<int16_t> frames(n);
        const bool loud = rng() % 2;
        for (auto& f : frames) f = loud ? int16_t(rng()) : int16_t(int32_t(rng() % 64) - 32);
        const uint8_t mode = k % 3 == 0 ? LOOP_NONE : k % 3 == 1 ? LOOP_FORWARD : LOOP_PINGPONG;
        const uint32_t start = pick(0, n - 1);
        samples.add(frames, mode, start, pick(1, n - start));
    }
    auto random_step = [&]() -> uint64_t {
        switch (rng() % 7) {
            case 0: return (uint64_t(pick(0, 255)) << 32) | rng();             // anything
            case 1: return uint64_t(pick(1, 7)) << 32 | (rng() & 0xFF);        // near whole
            case 2: return rng() | 1;                                           // below 1, odd
            case 3: return (uint64_t(1) << 32) + (rng() % 4) * (ONE / 4);      // 1, 1.25, ...
            case 4: return (uint64_t(pick(256, 4096)) << 32) | rng();          // 256 frames and more
            default: return (uint64_t(rng() % 3) << 32) | rng();               // ordinary pitches
        }
    };
    auto randomise = [&](Voice& v, const Sample* s) {
        v.sample = s;
        const uint32_t len = s->length ? s->length : 1;
        v.pos_int = s->length ? int32_t(pick(0, len - 1)) : 0;
        v.pos_frac = s->length ? rng() : 0;
        const uint64_t step = random_step();
        v.step_int = uint32_t(step >> 32);
        v.step_frac = uint32_t(step);
        v.direction = VOICE_FORWARD;
        if (s->loop_mode == LOOP_PINGPONG && rng() % 2) {
            v.direction = VOICE_BACKWARD;
            v.pos_int = int32_t(pick(s->loop_start, s->loop_start + s->loop_length - 1));
        }
        v.left_target = rng() % 3 == 0 ? 0 : int32_t(pick(0, 128));
        v.right_target = rng() % 3 == 0 ? 0 : int32_t(pick(0, 128));
        switch (rng() % 3) {
            case 0:  // settled
                v.seen_left = v.left_target, v.seen_right = v.right_target;
                v.cur_left = v.left_target * 256, v.cur_right = v.right_target * 256;
                v.ramp_frames = 0;
                break;
            case 1:  // triggered
                v.cur_left = v.cur_right = 0;
                v.ramp_frames = 0;
                break;
            default:  // a ramp under way
                v.seen_left = v.left_target, v.seen_right = v.right_target;
                v.cur_left = int32_t(pick(0, 128 * 256)), v.cur_right = int32_t(pick(0, 128 * 256));
                v.ramp_frames = int32_t(pick(1, uint64_t(ramp_samples)));
                v.ramp_step_left = float(int32_t(pick(0, 256)) - 128) * 0x1p-15f;
                v.ramp_step_right = float(int32_t(pick(0, 256)) - 128) * 0x1p-15f;
        }
    };
    // Some voices count in the complete set's finer units: settled, or in a
    // ramp its sequencer started toward where whole steps reach. A second
    // stream draws them, so the others are drawn as without them.
    std::mt19937 fine_rng(77);
    auto fine_pick = [&](int32_t lo, int32_t hi) { return lo + int32_t(fine_rng() % uint32_t(hi - lo + 1)); };
    auto start_fine_ramp = [&](Voice& v) {
        v.gain_unit = float(double(GAIN_UNIT) / 65280.0);
        v.units_per_gain = 255.0f * 65280.0f;
        const int32_t from_left = fine_pick(0, 8355840), from_right = fine_pick(0, 8355840);
        const int32_t frames = fine_pick(1, 2000);
        const int32_t step_left = (fine_pick(0, 8355840) - from_left) / frames;
        const int32_t step_right = (fine_pick(0, 8355840) - from_right) / frames;
        v.cur_left = from_left * 256, v.cur_right = from_right * 256;
        v.left_target = v.seen_left = from_left + step_left * frames;
        v.right_target = v.seen_right = from_right + step_right * frames;
        v.ramp_frames = fine_rng() % 3 == 0 ? 0 : frames;
        v.ramp_step_left = float(double(step_left) * double(v.gain_unit));
        v.ramp_step_right = float(double(step_right) * double(v.gain_unit));
    };
    // Frames the reference loops mixed for the reference path.
    int64_t reference_frames = 0;
    for (int32_t round = 0; round < 30; ++round) {
        clear_voices();
        table.interpolation = method;
        // The ramps of 44100 Hz, of other rates (8000, 48000, 192000 Hz)
        // and a short one.
        const int32_t ramps[] = {128, ramp_frames_at(8000), ramp_frames_at(48000), ramp_frames_at(192000), 64};
        ramp_samples = ramps[round % 5];
        ramp_reciprocal = float(1.0 / double(ramp_samples));
        for (int32_t i = 0; i < NUM_VOICES; ++i) {
            if (rng() % 8 == 0) continue;
            randomise(voices[i], samples.pick(rng));
            if (fine_rng() % 4 == 0) start_fine_ramp(voices[i]);
        }
        Voice reference[NUM_VOICES], fast[NUM_VOICES];
        std::memcpy(reference, voices, sizeof voices);
        std::memcpy(fast, voices, sizeof voices);
        for (int32_t call = 0; call < 40; ++call) {
            const int32_t frames = rng() % 4 == 0 ? int32_t(pick(1, 8)) : int32_t(pick(1, 900));
            std::vector<float> out_ref(size_t(2 * frames), 0.0f), out_fast(out_ref);
            std::memcpy(voices, reference, sizeof voices);
            mix_select_path(MIX_PATH_REFERENCE);
            const int64_t before_reference = mix_reference_frames();
            mix_voices(&table, out_ref.data(), frames);
            const int64_t before_fast = mix_reference_frames();
            reference_frames += before_fast - before_reference;
            std::memcpy(reference, voices, sizeof voices);
            std::memcpy(voices, fast, sizeof voices);
            mix_select_path(path);
            mix_voices(&table, out_fast.data(), frames);
            ASSERT_EQ(mix_reference_frames(), before_fast)
                << "the reference loops ran for " << mix_path_name(path);
            std::memcpy(fast, voices, sizeof voices);
            ASSERT_EQ(std::memcmp(out_ref.data(), out_fast.data(), out_ref.size() * 4), 0)
                << "round " << round << " call " << call;
            for (int32_t i = 0; i < NUM_VOICES; ++i)
                ASSERT_EQ(std::memcmp(&reference[i], &fast[i], sizeof(Voice)), 0)
                    << "round " << round << " call " << call << " voice " << i;
            // What the sequencer does between calls, now and then.
            for (int32_t i = 0; i < NUM_VOICES; ++i) {
                Voice& r = reference[i];
                const uint32_t what = rng() % 16;
                if (r.units_per_gain != 255.0f && fine_rng() % 4 == 0) {
                    start_fine_ramp(r);
                } else if (what == 0) {
                    r.left_target = int32_t(pick(0, 128));
                } else if (what == 1) {
                    r.right_target = rng() % 2 ? 0 : int32_t(pick(0, 128));
                } else if (what == 2 && r.sample) {
                    const uint64_t step = random_step();
                    r.step_int = uint32_t(step >> 32);
                    r.step_frac = uint32_t(step);
                } else if (what == 3) {
                    r.sample = samples.pick(rng);
                    r.pos_int = 0, r.pos_frac = 0, r.direction = VOICE_FORWARD;
                    r.cur_left = r.cur_right = 0, r.ramp_frames = 0;
                }
                fast[i] = r;
            }
        }
    }
    EXPECT_GT(reference_frames, 0) << "the reference path ran other loops";
}

}  // namespace
