/* latency_probe: plays the built-in song through the audio device, as the
 * player does, and logs every change of the position queries with the time it
 * was seen, on the clock the recording side uses (CLOCK_MONOTONIC_RAW on Linux,
 * QueryPerformanceCounter on Windows, which Wine 8 counts in 100 ns steps of
 * that same clock).
 * tools/latency/measure.sh runs it under a recording sound card and compares.
 *
 * Usage: latency_probe [SECONDS]   (default 10)
 * Output, after playback has stopped, one line each:
 *   start T_BEFORE T_AFTER          around song_play, nanoseconds
 *   q T_PREV T_SEEN ORDER ROW MS     a new song_get_time was first seen at
 *                                    T_SEEN; the poll before, at T_PREV, still
 *                                    saw the old one
 *   end RESULT                       1 when song_play started a device */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "xmring.h"
#include "xmring_embedded_song.h"

#include "probe_clock.h"

#ifdef _WIN32
/* Wine's Sleep(1) wakes about a millisecond later, which bounds how exactly a
 * change is seen; the T_PREV of each line states it. */
static void pause_briefly(void) { Sleep(1); }
#else
/* Polling without a pause would take a core from the refill thread and the
 * sound server on a small machine and so disturb what is measured. */
static void pause_briefly(void) {
    struct timespec ts = {0, 200000};
    nanosleep(&ts, NULL);
}
#endif

typedef struct Change {
    int64_t prev_ns, seen_ns;
    int32_t order, row, time_ms;
} Change;

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    if (!(seconds > 0 && seconds <= 600)) {
        fprintf(stderr, "usage: latency_probe [SECONDS]  (0 < SECONDS <= 600)\n");
        return 2;
    }
    /* A block is about 20 ms; room for twice as many changes as blocks. */
    size_t capacity = (size_t)(seconds * 100) + 100, count = 0;
    Change* log = calloc(capacity, sizeof(Change));
    if (!log) return 1;

    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("built-in", NULL);
    if (!song) {
        fprintf(stderr, "latency_probe: the built-in song does not load\n");
        return 1;
    }
    int64_t before = now_ns();
    bool playing = song_play(song);
    int64_t after = now_ns();
    const int64_t end_ns = after + (int64_t)(seconds * 1e9);

    int32_t last_ms = song_get_time(song);
    int64_t last_poll = now_ns();
    while (last_poll < end_ns) {
        int32_t order = song_get_order(song), row = song_get_row(song);
        int32_t ms = song_get_time(song);
        int64_t t = now_ns();
        if (ms != last_ms && count < capacity) {
            Change c = {last_poll, t, order, row, ms};
            log[count++] = c;
            last_ms = ms;
        }
        last_poll = t;
        pause_briefly();
    }
    song_stop(song);
    song_free(song);

    printf("start %lld %lld\n", (long long)before, (long long)after);
    for (size_t i = 0; i < count; i++)
        printf("q %lld %lld %d %d %d\n", (long long)log[i].prev_ns, (long long)log[i].seen_ns,
               (int)log[i].order, (int)log[i].row, (int)log[i].time_ms);
    printf("end %d\n", playing ? 1 : 0);
    free(log);
    return 0;
}
