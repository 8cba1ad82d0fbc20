// The CPU a seek costs: bench_seek FILE SECONDS [reduced] [RATE] prints, for
// a seek to SECONDS into FILE, the first seek of a fresh player (which walks
// the song up to there, keeping copies of the state), the median of later
// seeks to random frames of the same stretch, and, for scale, rendering from
// the start up to there. bench/peers.py runs it beside openmpt123 --seek.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "xmring.h"

namespace {

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_seek FILE SECONDS [reduced] [RATE]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(f)), {});
    XmrLoadError error;
    Song* song = xmr_load_memory(image.data(), image.size(), &error);
    if (!song) {
        std::fprintf(stderr, "bench_seek: %s: %s\n", argv[1], xmr_load_error_message(error));
        return 1;
    }
    XmrPlayerOptions options{};
    options.effects = argc > 3 && std::strcmp(argv[3], "reduced") == 0 ? XMR_EFFECTS_REDUCED : XMR_EFFECTS_COMPLETE;
    options.sample_rate = argc > 4 ? std::atoi(argv[4]) : 0;
    const int32_t rate = options.sample_rate ? options.sample_rate : XMR_SAMPLE_RATE;
    const int64_t target = int64_t(std::atof(argv[2]) * rate);

    XmrPlayer* player = xmr_player_create_with(song, &options);
    double t0 = cpu_ms();
    xmr_player_seek(player, target);
    const double first = cpu_ms() - t0;

    std::mt19937_64 rng(1);
    std::vector<double> later;
    for (int i = 0; i < 101; ++i) {
        const int64_t to = int64_t(rng() % uint64_t(target + 1));
        t0 = cpu_ms();
        xmr_player_seek(player, to);
        later.push_back(cpu_ms() - t0);
    }
    std::sort(later.begin(), later.end());

    XmrPlayer* continuous = xmr_player_create_with(song, &options);
    std::vector<int16_t> pcm(size_t(XMR_BLOCK_FRAMES) * 2);
    t0 = cpu_ms();
    for (int64_t done = 0; done < target; done += XMR_BLOCK_FRAMES) {
        const int64_t left = target - done;
        xmr_player_render(continuous, pcm.data(), int32_t(left < XMR_BLOCK_FRAMES ? left : XMR_BLOCK_FRAMES));
    }
    const double render = cpu_ms() - t0;
    std::printf("first_seek_ms %.3f later_seek_median_ms %.3f later_seek_max_ms %.3f render_to_ms %.1f\n", first,
                later[later.size() / 2], later.back(), render);
    xmr_player_free(continuous);
    xmr_player_free(player);
    xmr_song_free(song);
    return 0;
}
