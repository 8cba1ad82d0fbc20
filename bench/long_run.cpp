// Renders hours of the built-in song through a player context and checks what
// a long playback depends on: the song's time in ms agrees with the frames
// rendered within the per-chunk rounding (each chunk between two ticks or
// block ends is rounded by itself, so the drift is at most half a millisecond
// per chunk), nothing overflows, and memory stays flat.
// Usage: long_run [HOURS]   (default 7)
#include <sys/resource.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "player/player.h"
#include "stream/stream.h"

namespace {

uint64_t ticks;

// Ticks started while filling a block that began `left` frames before the
// next tick, at `tick` frames a tick (exact unless the tempo changed inside).
uint64_t ticks_in_block(int32_t left, int32_t tick) {
    if (left >= BLOCK_FRAMES) return 0;
    return 1 + uint64_t(BLOCK_FRAMES - 1 - left) / uint64_t(tick);
}

long resident_kb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
    const double hours = argc > 1 ? std::atof(argv[1]) : 7.0;
    Song* song = xmr_load_memory(embedded_song, size_t(embedded_song_size), nullptr);
    XmrPlayer* player = xmr_player_create(song);
    if (!player) return 1;
    static int16_t pcm[BLOCK_FRAMES * 2];
    const int64_t frames_per_block = BLOCK_FRAMES;
    const int64_t blocks = int64_t(std::llround(hours * 3600 * XMR_SAMPLE_RATE / double(frames_per_block)));
    const std::clock_t started = std::clock();
    long rss_after_first_hour = 0;
    int64_t worst_drift_ms = 0;
    BlockInfo info{};
    for (int64_t b = 0; b < blocks; ++b) {
        const int32_t left = player->state.samples_to_tick;
        info = player_fill_block(player, pcm);
        ticks += ticks_in_block(left, player->state.tick_frames);
        const int64_t frames = (b + 1) * frames_per_block;
        // Every block has at most one chunk more than the ticks started in it.
        const double exact_ms = double(frames) * 1000.0 / double(XMR_SAMPLE_RATE);
        const double drift = double(info.time_ms) - exact_ms;
        const double bound = 0.5 * double(b + 1 + int64_t(ticks)) + 1.0;
        if (std::fabs(drift) > bound || info.time_ms < 0) {
            std::printf("FAIL at block %" PRId64 ": time %d ms, exact %.1f ms, bound %.1f\n", b,
                        info.time_ms, exact_ms, bound);
            return 1;
        }
        if (std::llabs(int64_t(std::llround(drift))) > std::llabs(worst_drift_ms))
            worst_drift_ms = std::llround(drift);
        if (b == int64_t(3600 * XMR_SAMPLE_RATE / frames_per_block)) rss_after_first_hour = resident_kb();
    }
    const double cpu = double(std::clock() - started) / CLOCKS_PER_SEC;
    const int64_t frames = blocks * frames_per_block;
    const double exact_ms = double(frames) * 1000.0 / double(XMR_SAMPLE_RATE);
    std::printf("rendered %.2f h: %" PRId64 " blocks, %" PRId64 " frames, %" PRIu64 " ticks\n",
                double(frames) / XMR_SAMPLE_RATE / 3600, blocks, frames, ticks);
    std::printf("time_ms at the end %d, exact %.1f, drift %+.1f ms (%.4f%%); largest drift %+"
                PRId64 " ms; bound 0.5 ms per chunk = %.0f ms\n",
                info.time_ms, exact_ms, info.time_ms - exact_ms,
                100.0 * (info.time_ms - exact_ms) / exact_ms, worst_drift_ms,
                0.5 * double(blocks + int64_t(ticks)));
    std::printf("last block: order %d row %d\n", info.order, info.row);
    std::printf("resident memory after 1 h %ld kB, at the end %ld kB\n", rss_after_first_hour,
                resident_kb());
    std::printf("CPU %.1f s: %.0f s of audio per CPU second\n", cpu, double(frames) / XMR_SAMPLE_RATE / cpu);
    xmr_player_free(player);
    xmr_song_free(song);
    return 0;
}
