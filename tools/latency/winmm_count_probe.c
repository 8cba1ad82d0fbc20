/* winmm_count_probe: what waveOutGetPosition counts, against the sound heard.
 * Renders the built-in song with the public API, plays it through one
 * waveform-audio header of its own and logs waveOutGetPosition every
 * millisecond with the time, on the clock latency_probe uses. measure.sh
 * --device-count runs it under the recording sound card; analyse_count.py
 * then gives how far the count runs ahead of the sound heard. It is the
 * figure the player's WINMM device has to assume and cannot read.
 *
 * Usage: winmm_count_probe [SECONDS]   (default 8)
 * Output, after playback: "write T" at waveOutWrite, then "p T BYTES" for
 * every poll, nanoseconds. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <mmsystem.h>

#include "probe_clock.h"
#include "xmring.h"
#include "xmring_embedded_song.h"

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 8.0;
    if (!(seconds > 0 && seconds <= 60)) {
        fprintf(stderr, "usage: winmm_count_probe [SECONDS]  (0 < SECONDS <= 60)\n");
        return 2;
    }
    /* The sound lasts a second longer than the polling, so the count never
     * stops at the end of the data while it is watched. */
    const int32_t frames = (int32_t)((seconds + 1) * 44100);
    const size_t polls = (size_t)(seconds * 1000) + 1000;
    int16_t* pcm = malloc((size_t)frames * 4);
    int64_t* times = malloc(polls * sizeof(int64_t));
    DWORD* counts = malloc(polls * sizeof(DWORD));
    if (!pcm || !times || !counts) return 1;

    stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                         memstream_tell);
    Song* song = song_load("built-in", NULL);
    XmrPlayer* player = song ? xmr_player_create(song) : NULL;
    if (!player) {
        fprintf(stderr, "winmm_count_probe: the built-in song does not load\n");
        return 1;
    }
    xmr_player_render(player, pcm, frames);

    WAVEFORMATEX wf = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    HWAVEOUT out;
    if (waveOutOpen(&out, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        fprintf(stderr, "winmm_count_probe: no waveform-audio device\n");
        return 1;
    }
    WAVEHDR h = {0};
    h.lpData = (LPSTR)pcm;
    h.dwBufferLength = (DWORD)frames * 4;
    waveOutPrepareHeader(out, &h, sizeof h);
    const int64_t written = now_ns();
    waveOutWrite(out, &h, sizeof h);
    const int64_t end_ns = written + (int64_t)(seconds * 1e9);
    size_t n = 0;
    while (n < polls) {
        MMTIME t = {0};
        t.wType = TIME_BYTES;
        waveOutGetPosition(out, &t, sizeof t);
        times[n] = now_ns();
        counts[n] = t.u.cb;
        if (times[n++] >= end_ns) break;
        Sleep(1);
    }
    waveOutReset(out);
    waveOutUnprepareHeader(out, &h, sizeof h);
    waveOutClose(out);

    printf("write %lld\n", (long long)written);
    for (size_t i = 0; i < n; i++) printf("p %lld %lu\n", (long long)times[i], (unsigned long)counts[i]);
    xmr_player_free(player);
    song_free(song);
    return 0;
}
