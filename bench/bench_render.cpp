// Rendering speed of whole songs through the render entry, reported as
// seconds of audio per second of CPU ("audio_s_per_cpu_s"): the built-in song
// and the largest module of the corpus (XMRING_CORPUS_DIR, or ../shared/corpus
// next to the project).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/xm_writer.h"
#include "xmring_embedded_song.h"

namespace {

constexpr int BLOCKS_PER_ITERATION = 500;  // about 10 s of audio

void render(benchmark::State& state, Song* song) {
    song_render_start(song);
    const double frames = double(song_render_block_frames()) * BLOCKS_PER_ITERATION;
    for (auto _ : state) {
        for (int b = 0; b < BLOCKS_PER_ITERATION; ++b)
            benchmark::DoNotOptimize(song_render_block(song, nullptr));
    }
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(frames / 44100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    song_render_stop(song);
}

void BM_RenderEmbeddedSong(benchmark::State& state) {
    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("x", nullptr);
    if (!song) {
        state.SkipWithError("the built-in song did not load");
        return;
    }
    render(state, song);
    song_free(song);
}
BENCHMARK(BM_RenderEmbeddedSong)->Unit(benchmark::kMillisecond);

void BM_RenderLargestCorpusSong(benchmark::State& state) {
    const char* env = std::getenv("XMRING_CORPUS_DIR");
    std::filesystem::path dir = env ? env : XMRING_SOURCE_DIR "/../shared/corpus";
    std::filesystem::path largest;
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".xm" &&
                (largest.empty() || e.file_size() > std::filesystem::file_size(largest)))
                largest = e.path();
    if (largest.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    std::ifstream in(largest, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    Song* song = xmtest::load_image(image);
    if (!song) {
        state.SkipWithError("the largest corpus song did not load");
        return;
    }
    state.SetLabel(largest.filename().string());
    render(state, song);
    song_free(song);
}
BENCHMARK(BM_RenderLargestCorpusSong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
