/* Plays an XM module through SDL2 with the installed xmring library.
 *
 *   sdl_player FILE.xm [--float] [--rate R]
 *
 * SDL's audio callback pulls the sound from the player (xmr_player_render,
 * or xmr_player_render_float with --float) at the rate SDL opened the device
 * at: R if given, else 48000 unless the device prefers another. The main
 * thread shows the order and row from the player's position snapshot. q or
 * Ctrl+C quits. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL.h>
#include <xmring.h>

#ifndef _WIN32
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>
#endif

static volatile sig_atomic_t quit_requested = 0;

static void on_signal(int sig) {
    (void)sig;
    quit_requested = 1;
}

typedef struct Playing {
    XmrPlayer* player;
    int floats;
} Playing;

/* Runs on SDL's audio thread: the player renders without locks or
 * allocation, so it can fill the device's buffer directly. */
static void fill_audio(void* user, Uint8* stream, int bytes) {
    Playing* playing = (Playing*)user;
    if (playing->floats)
        xmr_player_render_float(playing->player, (float*)stream, bytes / 8);
    else
        xmr_player_render(playing->player, (int16_t*)stream, bytes / 4);
}

static unsigned char* read_file(const char* name, size_t* size) {
    FILE* f = fopen(name, "rb");
    if (!f) return NULL;
    unsigned char* data = NULL;
    size_t used = 0, room = 0;
    for (;;) {
        if (used == room) {
            room = room ? room * 2 : 1 << 16;
            unsigned char* more = (unsigned char*)realloc(data, room);
            if (!more) break;
            data = more;
        }
        size_t n = fread(data + used, 1, room - used, f);
        if (n == 0) break;
        used += n;
    }
    fclose(f);
    *size = used;
    return data;
}

#ifndef _WIN32
static struct termios saved_terminal;
static int terminal_changed = 0;

/* Keys without Enter, while playing. */
static void keys_without_enter(void) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    struct termios raw = saved_terminal;
    raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal_changed = 1;
}

static void restore_terminal(void) {
    if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

static int q_pressed(void) {
    if (!terminal_changed) return 0;
    fd_set in;
    FD_ZERO(&in);
    FD_SET(STDIN_FILENO, &in);
    struct timeval now = {0, 0};
    char c;
    return select(STDIN_FILENO + 1, &in, NULL, NULL, &now) > 0 && read(STDIN_FILENO, &c, 1) == 1 &&
           (c == 'q' || c == 'Q');
}
#else
static void keys_without_enter(void) {}
static void restore_terminal(void) {}
static int q_pressed(void) { return 0; }
#endif

int main(int argc, char** argv) {
    const char* file = NULL;
    int floats = 0, rate = 48000;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--float")) floats = 1;
        else if (!strcmp(argv[i], "--rate") && i + 1 < argc) rate = atoi(argv[++i]);
        else file = argv[i];
    }
    if (!file) {
        fprintf(stderr, "usage: sdl_player FILE.xm [--float] [--rate R]\n");
        return 2;
    }
    size_t size = 0;
    unsigned char* image = read_file(file, &size);
    if (!image) {
        fprintf(stderr, "sdl_player: cannot read %s\n", file);
        return 1;
    }
    XmrLoadError error;
    Song* song = xmr_load_memory(image, size, &error);
    free(image);
    if (!song) {
        fprintf(stderr, "sdl_player: %s: %s\n", file, xmr_load_error_message(error));
        return 1;
    }
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "sdl_player: %s\n", SDL_GetError());
        xmr_song_free(song);
        return 1;
    }

    Playing playing = {NULL, floats};
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = rate;
    want.format = floats ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = fill_audio;
    want.userdata = &playing;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        fprintf(stderr, "sdl_player: %s\n", SDL_GetError());
        SDL_Quit();
        xmr_song_free(song);
        return 1;
    }
    /* The player renders at the rate the device runs at. */
    XmrPlayerOptions options;
    memset(&options, 0, sizeof options);
    options.sample_rate = have.freq;
    playing.player = xmr_player_create_with(song, &options);
    if (!playing.player) {
        fprintf(stderr, "sdl_player: out of memory\n");
        SDL_CloseAudioDevice(device);
        SDL_Quit();
        xmr_song_free(song);
        return 1;
    }
    XmrSongInfo info;
    xmr_song_info(song, &info);
    printf("%s (%s), %d Hz, %s samples; q or Ctrl+C quits\n", info.title, info.tracker, have.freq,
           floats ? "float" : "16-bit");

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    keys_without_enter();
    SDL_PauseAudioDevice(device, 0);
    int shown_order = -1, shown_row = -1;
    while (!quit_requested && !q_pressed()) {
        XmrPosition where;
        xmr_player_position(playing.player, &where);
        if (where.order != shown_order || where.row != shown_row) {
            shown_order = where.order;
            shown_row = where.row;
            printf("\rorder %3d  row %3d  %6.2f s", where.order, where.row, where.time_ms / 1000.0);
            fflush(stdout);
        }
        SDL_Delay(10);
    }
    restore_terminal();
    printf("\n");
    /* Closing the device stops the callback before the player goes. */
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    xmr_player_free(playing.player);
    xmr_song_free(song);
    return 0;
}
