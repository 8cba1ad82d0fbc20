// Voice-frames per second of mix_voices (reported as items per second) for
// 32 and 64 looping voices at ordinary pitches, on each inner-loop path the
// processor has: constant gains, ramps running all the time, and half of
// the voices at gain 0 as after many note swaps.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "mixer/mix_path.h"
#include "mixer/voice.h"
#include "song/song.h"

namespace {

// The voice table the tests mix; named as the mixer's fields are.
VoiceTable table;
Voice (&voices)[NUM_VOICES] = table.voices;
int32_t& ramp_samples = table.ramp_samples;
float& ramp_reciprocal = table.ramp_reciprocal;

enum Load { CONSTANT = 0, RAMPS = 1, HALF_SILENT = 2 };
constexpr int32_t BLOCK_FRAMES = 884;
constexpr int32_t SAMPLE_FRAMES = 20000;

struct Bank {
    std::vector<Sample> samples;
    Bank() : samples(8) {
        std::mt19937 rng(1);
        for (Sample& s : samples) {
            s.length = SAMPLE_FRAMES;
            s.loop_start = 1000;
            s.loop_length = SAMPLE_FRAMES - 1000;
            s.loop_mode = LOOP_FORWARD;
            s.bits = 16;
            s.data = song_sample_storage_alloc(s.length);
            for (uint32_t k = 0; k < s.length; ++k) s.data[k] = int16_t(rng());
            s.data[s.length] = s.data[s.loop_start];
        }
    }
    ~Bank() {
        for (Sample& s : samples) song_sample_storage_free(s.data);
    }
};

void setup_voices(const Bank& bank, int32_t count, Load load) {
    std::memset(voices, 0, sizeof voices);
    for (Voice& v : voices) {
        v.gain_unit = VOICE_GAIN_PER_LOUDNESS;
        v.units_per_gain = VOICE_UNITS_PER_GAIN;
    }
    ramp_samples = 128;
    ramp_reciprocal = 1.0f / 128.0f;
    std::mt19937 rng(42);
    for (int32_t i = 0; i < count; ++i) {
        Voice& v = voices[i];
        v.sample = &bank.samples[size_t(i) % bank.samples.size()];
        v.direction = VOICE_FORWARD;
        v.pos_int = int32_t(rng() % SAMPLE_FRAMES);
        // 0.2 to 1.5 frames per output frame: notes around the samples' pitch.
        const uint64_t step = (uint64_t(1) << 32) / 5 + uint64_t(rng()) * 13 / 10;
        v.step_int = uint32_t(step >> 32);
        v.step_frac = uint32_t(step);
        const bool silent = load == HALF_SILENT && i % 2 == 1;
        v.left_target = silent ? 0 : int32_t(20 + rng() % 100);
        v.right_target = silent ? 0 : int32_t(20 + rng() % 100);
        v.seen_left = v.left_target;
        v.seen_right = v.right_target;
        v.cur_left = v.left_target * 256;
        v.cur_right = v.right_target * 256;
    }
}

void BM_mix(benchmark::State& state) {
    const auto path = MixPath(state.range(0));
    const auto count = int32_t(state.range(1));
    const auto load = Load(state.range(2));
    if (!mix_select_path(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    static Bank bank;
    setup_voices(bank, count, load);
    // Ramps: a new target before every 128 frames keeps every frame ramping.
    const int32_t frames = load == RAMPS ? 128 : BLOCK_FRAMES;
    std::vector<float> out(size_t(2 * frames));
    int32_t flip = 0;
    for (auto _ : state) {
        if (load == RAMPS) {
            flip ^= 1;
            for (int32_t i = 0; i < count; ++i) voices[i].left_target = 40 + 40 * flip + i % 7;
        }
        std::memset(out.data(), 0, out.size() * sizeof(float));
        mix_voices(&table, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count * frames);
    static const char* const loads[] = {"constant", "ramps", "half-silent"};
    state.SetLabel(std::string(mix_path_name(path)) + " " + loads[load]);
}

BENCHMARK(BM_mix)->ArgsProduct({{MIX_PATH_SCALAR, MIX_PATH_AVX2, MIX_PATH_AVX512},
                                {32, 64},
                                {CONSTANT, RAMPS, HALF_SILENT}});

}  // namespace

BENCHMARK_MAIN();
