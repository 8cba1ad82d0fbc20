// `xmring FILE.xm`: plays a module through the sound device once (or for ever
// with --loop), with a header of its facts and, on a terminal, a status line
// of the position being heard, redrawn ten times a second, and keys that
// pause, seek, mute channels and change the gain (h lists them). q or Ctrl+C
// quits at once and leaves the terminal as it was.
#include "frontend/file_player.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/keys.h"
#include "frontend/navigation.h"
#include "frontend/status_line.h"
#include "xmring.h"

namespace {

const char* const HELP =
    "Usage: xmring [--loop] [--effects complete|reduced] [--rate R] [--exit-on-device-loss]\n"
    "              [FILE]\n"
    "\n"
    "Plays a module (XM, MOD or S3M) through the sound device. Without FILE it\n"
    "plays the song built into the player until Ctrl+C.\n"
    "\n"
    "  FILE      the module to play, once: the program ends when its last order\n"
    "            has been heard\n"
    "  --loop    play FILE for ever, going on from where its pass comes back\n"
    "  --effects complete: every effect as FastTracker 2 plays it (the default);\n"
    "            reduced: the small command set of the built-in song's player\n"
    "            (MOD and S3M always play as their own trackers play them)\n"
    "  --rate R  play at R frames per second, 8000 to 192000 (default: the sound\n"
    "            device's own rate where it tells it, else 44100)\n"
    "  --exit-on-device-loss\n"
    "            end at once when the sound device goes away while playing\n"
    "            (by default the player waits for it and plays on when it is back)\n"
    "  --help    show this text\n"
    "\n"
    "On a terminal a status line shows the order, pattern, row and time being\n"
    "heard, and these keys act at once:\n"
    "  space        pause or resume\n"
    "  Left, Right  5 s back or on (played once, on past the end ends it)\n"
    "  PgUp, PgDn   the previous or the next order\n"
    "  1-9, 0       mute channel 1-9, 10 or sound it again\n"
    "  +, -         gain up or down by 1 dB\n"
    "  h            the keys\n"
    "  q, Ctrl+C    quit\n"
    "Exit code 0 when played or quit, 1 when the file cannot be played, there\n"
    "is no sound device, or it was lost with --exit-on-device-loss, 2 on bad\n"
    "usage.\n";

const char* const DEVICE_LOST = "sound device lost, retrying";

volatile sig_atomic_t quit_signal = 0;
void on_signal(int) { quit_signal = 1; }

int usage_error(const std::string& message) {
    std::fprintf(stderr, "xmring: %s\nTry 'xmring --help'.\n", message.c_str());
    return 2;
}

bool read_file(const char* name, std::vector<uint8_t>* bytes, std::string* why) {
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    if (!ok) *why = std::strerror(errno);
    std::fclose(f);
    return ok;
}

// The terminal in a mode where q arrives without Enter and is not echoed;
// Ctrl+C still raises SIGINT. Restored by restore_terminal.
struct Terminal {
    bool active = false;
    termios saved{};
};

termios key_mode(termios mode) {
    mode.c_lflag &= tcflag_t(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    return mode;
}

void enter_key_mode(Terminal* t) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t->saved) != 0) return;
    const termios raw = key_mode(t->saved);
    t->active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void restore_terminal(Terminal* t) {
    if (t->active) tcsetattr(STDIN_FILENO, TCSANOW, &t->saved);
    t->active = false;
}

// Ctrl+Z hands the terminal back as the shell expects it, and fg takes it
// again, so q keeps working without Enter. Both run in signal handlers:
// tcsetattr, write, signal and raise are safe there.
Terminal* suspended_terminal = nullptr;
const char SHOW_CURSOR[] = "\033[?25h";
const char HIDE_CURSOR[] = "\033[?25l";

void on_suspend(int) {
    if (suspended_terminal && suspended_terminal->active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &suspended_terminal->saved);
        if (write(STDOUT_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1) < 0) {
        }
    }
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
}

void on_resume(int) {
    signal(SIGTSTP, on_suspend);
    if (suspended_terminal && suspended_terminal->active) {
        const termios raw = key_mode(suspended_terminal->saved);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        if (write(STDOUT_FILENO, HIDE_CURSOR, sizeof HIDE_CURSOR - 1) < 0) {
        }
    }
}

int32_t terminal_width() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Waits up to timeout_ms for keys and appends those pressed.
void wait_for_keys(bool keys_on, int timeout_ms, std::string* pending, std::vector<KeyPress>* keys) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(keys_on ? &fd : nullptr, keys_on ? 1 : 0, timeout_ms) <= 0 || !keys_on) return;
    char c[64];
    const ssize_t n = read(STDIN_FILENO, c, sizeof c);
    if (n > 0) decode_keys(pending, c, size_t(n), keys);
}

// What the keys have set, and what they need to know of the song.
struct Controls {
    PlayControls shown;
    XmrRenderSettings render;
    SongSpan span;
};

constexpr int32_t MIN_GAIN_DB = -60;
constexpr int32_t MAX_GAIN_DB = 24;

// Acts on one key; false for q.
bool act_on_key(Song* song, const KeyPress& key, const XmrSongInfo& info, const XmrPlayerOptions& options,
                Controls* c) {
    switch (key.action) {
        case KEY_QUIT: return false;
        case KEY_PAUSE:
            if (xmr_song_pause(song, !c->shown.paused)) c->shown.paused = !c->shown.paused;
            return true;
        case KEY_MUTE:
            if (key.channel >= info.channels) return true;
            c->render.muted ^= uint64_t(1) << key.channel;
            break;
        case KEY_GAIN_UP:
        case KEY_GAIN_DOWN: {
            const int32_t gain = c->shown.gain_db + (key.action == KEY_GAIN_UP ? 1 : -1);
            if (gain < MIN_GAIN_DB || gain > MAX_GAIN_DB) return true;
            c->shown.gain_db = gain;
            c->render.gain_db = float(gain);
            break;
        }
        case KEY_HELP:
            std::printf("\r\033[K%s", format_key_help().c_str());
            return true;
        default: {
            // Where the orders start is learnt when first needed.
            const bool to_order = key.action == KEY_PREVIOUS_ORDER || key.action == KEY_NEXT_ORDER;
            if (to_order && c->span.order_starts.empty())
                c->span.order_starts = order_start_frames(song, options);
            // The queries name where the song stands at the end of the block
            // heard: its last frame is the frame they describe.
            XmrPosition at;
            xmr_song_position(song, &at);
            const int64_t heard = at.block * XMR_BLOCK_FRAMES + XMR_BLOCK_FRAMES - 1;
            const int64_t to = navigation_target(key.action, heard, at.order, c->span);
            if (to >= 0) xmr_song_seek(song, to);
            return true;
        }
    }
    xmr_song_set_render(song, &c->render);
    c->shown.muted = c->render.muted;
    return true;
}

int play_file(const char* name, bool loop, bool exit_on_loss, const XmrPlayerOptions& options) {
    std::vector<uint8_t> image;
    std::string why;
    if (!read_file(name, &image, &why)) {
        std::fprintf(stderr, "xmring: cannot read %s: %s\n", name, why.c_str());
        return 1;
    }
    XmrLoadError error = XMR_LOAD_OK;
    Song* song = xmr_load_memory(image.data(), image.size(), &error);
    if (!song) {
        std::fprintf(stderr, "xmring: cannot play %s: %s\n", name, xmr_load_error_message(error));
        return 1;
    }
    static XmrSongInfo info;
    xmr_song_info_with(song, &options, &info);
    const int64_t pass_frames = xmr_song_pass_frames_with(song, &options);
    const int32_t rate = options.sample_rate ? options.sample_rate : XMR_SAMPLE_RATE;
    const int64_t pass_ms = frames_to_ms(pass_frames, rate);
    // The last block of the pass: once a later one is heard, the pass has been.
    const int64_t last_block = pass_frames > 0 ? (pass_frames - 1) / XMR_BLOCK_FRAMES : 0;

    struct sigaction action{};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::string header = format_header(name, info, pass_ms);
    std::fputs(header.c_str(), stdout);
    std::fflush(stdout);
    // Played once, the ring holds silence after the pass, so the loop's start
    // is never heard however late the program notices the end.
    if (!xmr_song_play_with(song, &options, loop ? -1 : pass_frames)) {
        std::fprintf(stderr, "xmring: no sound device to play on\n");
        song_free(song);
        return 1;
    }

    const bool on_terminal = isatty(STDOUT_FILENO) != 0;
    Terminal terminal;
    if (on_terminal) {
        enter_key_mode(&terminal);
        std::fputs(HIDE_CURSOR, stdout);  // no blinking cursor over the bar
        suspended_terminal = &terminal;
        struct sigaction suspend{}, resume{};
        suspend.sa_handler = on_suspend;
        resume.sa_handler = on_resume;
        sigaction(SIGTSTP, &suspend, nullptr);
        sigaction(SIGCONT, &resume, nullptr);
    }
    int status = 0;
    bool lost_told = false;
    Controls controls{};
    controls.span = SongSpan{rate, loop, pass_frames, xmr_song_loop_frames_with(song, &options), {}};
    std::string pending;
    std::vector<KeyPress> keys;
    for (;;) {
        XmrPosition position;
        xmr_song_position(song, &position);
        const bool lost = xmr_song_device_lost(song);
        if (on_terminal) {
            const std::string line = format_status(info, position, pass_ms, terminal_width() - 1,
                                                   lost ? DEVICE_LOST : nullptr, format_controls(controls.shown));
            std::printf("\r%s\033[K", line.c_str());
            std::fflush(stdout);
        }
        if (lost && exit_on_loss) {
            status = 1;
            break;
        }
        if (lost != lost_told && !on_terminal)
            std::fprintf(stderr, "xmring: %s\n", lost ? DEVICE_LOST : "sound device back");
        lost_told = lost;
        if (quit_signal || (!loop && position.block > last_block)) break;
        keys.clear();
        wait_for_keys(terminal.active, 100, &pending, &keys);
        bool go_on = true;
        for (const KeyPress& key : keys) go_on = go_on && act_on_key(song, key, info, options, &controls);
        if (!go_on) break;
    }
    if (on_terminal) {
        signal(SIGTSTP, SIG_DFL);
        signal(SIGCONT, SIG_DFL);
        suspended_terminal = nullptr;
        std::fputs("\033[?25h\n", stdout);
        std::fflush(stdout);
    }
    restore_terminal(&terminal);
    if (status) std::fprintf(stderr, "xmring: sound device lost\n");
    song_free(song);
    return status;
}

}  // namespace

int file_player_main(int argc, char** argv) {
    const char* file = nullptr;
    bool loop = false;
    bool exit_on_loss = false;
    XmrPlayerOptions options{};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(HELP, stdout);
            return 0;
        } else if (!std::strcmp(a, "--loop")) {
            loop = true;
        } else if (!std::strcmp(a, "--exit-on-device-loss")) {
            exit_on_loss = true;
        } else if (!std::strcmp(a, "--effects")) {
            const char* set = i + 1 < argc ? argv[++i] : "";
            if (!std::strcmp(set, "reduced")) options.effects = XMR_EFFECTS_REDUCED;
            else if (!std::strcmp(set, "complete")) options.effects = XMR_EFFECTS_COMPLETE;
            else return usage_error("--effects takes complete or reduced");
        } else if (!std::strcmp(a, "--rate")) {
            const char* value = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            const long rate = std::strtol(value, &end, 10);
            if (end == value || *end || rate < XMR_MIN_SAMPLE_RATE || rate > XMR_MAX_SAMPLE_RATE)
                return usage_error("--rate needs a whole number of frames per second, 8000 to 192000");
            options.sample_rate = int32_t(rate);
        } else if (a[0] == '-' && a[1]) {
            return usage_error(std::string("unknown option ") + a);
        } else if (!file) {
            file = a;
        } else {
            return usage_error("only one file can be played at a time");
        }
    }
    if (!file)
        return usage_error("--loop, --effects, --rate and --exit-on-device-loss need a FILE (the built-in song always loops, with the reduced set)");
    // Played at the device's own rate, nothing resamples behind the player.
    if (options.sample_rate == 0) options.sample_rate = xmr_device_rate();
    return play_file(file, loop, exit_on_loss, options);
}
