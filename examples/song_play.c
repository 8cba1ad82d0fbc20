/* Plays an XM module through the sound device the way a game plays its
 * music: the song interface with its stream table over C stdio, song_play,
 * and a main loop that reads the position to draw by.
 *
 *   song_play FILE.xm
 *
 * Once a second it prints the order, row and time being heard. If the sound
 * device goes away (a sound server restarting), playback waits for it and
 * goes on by itself; the program only says so, on standard error. Ctrl+C
 * quits. */
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <xmring.h>

static volatile sig_atomic_t quit_requested = 0;

static void on_signal(int sig) {
    (void)sig;
    quit_requested = 1;
}

/* The stream table over stdio: the name song_load is given is a file name. */
static void* file_open(const char* name) { return fopen(name, "rb"); }
static void file_close(void* handle) { fclose((FILE*)handle); }
static int32_t file_read(void* buffer, int32_t count, void* handle) {
    return (int32_t)fread(buffer, 1, (size_t)count, (FILE*)handle);
}
static void file_seek(void* handle, int32_t offset, uint8_t mode) {
    fseek((FILE*)handle, offset, mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END);
}
static int32_t file_tell(void* handle) { return (int32_t)ftell((FILE*)handle); }

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: song_play FILE.xm\n");
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    stream_set_callbacks(file_open, file_close, file_read, file_seek, file_tell);
    Song* song = song_load(argv[1], NULL);
    if (!song) {
        fprintf(stderr, "song_play: cannot load %s\n", argv[1]);
        return 1;
    }
    if (!song_play(song)) {
        fprintf(stderr, "song_play: no sound device\n");
        song_free(song);
        return 1;
    }
    int lost_told = 0;
    for (int tick = 0; !quit_requested; ++tick) {
        const int lost = xmr_song_device_lost(song);
        if (lost != lost_told) {
            fprintf(stderr, lost ? "song_play: sound device lost, retrying\n" : "song_play: sound device back\n");
            lost_told = lost;
        }
        if (tick % 10 == 0) {
            printf("order %d row %d time %d ms\n", (int)song_get_order(song), (int)song_get_row(song),
                   (int)song_get_time(song));
            fflush(stdout);
        }
        sleep_ms(100);
    }
    song_free(song);
    return 0;
}
