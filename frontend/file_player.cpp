// `xmring FILE.xm`: plays a module through the sound device once (or for ever
// with --loop), with a header of its facts and, on a terminal, a status line
// of the position being heard, redrawn ten times a second. q or Ctrl+C quits
// at once and leaves the terminal as it was.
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

#include "frontend/status_line.h"
#include "xmring.h"

namespace {

const char* const HELP =
    "Usage: xmring [--loop] [--effects complete|reduced] [--rate R] [--exit-on-device-loss]\n"
    "              [FILE.xm]\n"
    "\n"
    "Plays an Extended Module through the sound device. Without FILE it plays\n"
    "the song built into the player until Ctrl+C.\n"
    "\n"
    "  FILE.xm   the module to play, once: the program ends when its last order\n"
    "            has been heard\n"
    "  --loop    play FILE for ever, going on from where its pass comes back\n"
    "  --effects complete: every effect as FastTracker 2 plays it (the default);\n"
    "            reduced: the small command set of the built-in song's player\n"
    "  --rate R  play at R frames per second, 8000 to 192000 (default: the sound\n"
    "            device's own rate where it tells it, else 44100)\n"
    "  --exit-on-device-loss\n"
    "            end at once when the sound device goes away while playing\n"
    "            (by default the player waits for it and plays on when it is back)\n"
    "  --help    show this text\n"
    "\n"
    "On a terminal a status line shows the order, pattern, row and time being\n"
    "heard; q or Ctrl+C quits. Exit code 0 when played or quit, 1 when the file\n"
    "cannot be played, there is no sound device, or it was lost with\n"
    "--exit-on-device-loss, 2 on bad usage.\n";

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

// Waits up to timeout_ms for a key; true when q (or Q) was pressed.
bool wait_for_quit_key(bool keys, int timeout_ms) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(keys ? &fd : nullptr, keys ? 1 : 0, timeout_ms) <= 0 || !keys) return false;
    char c[16];
    const ssize_t n = read(STDIN_FILENO, c, sizeof c);
    for (ssize_t i = 0; i < n; ++i)
        if (c[i] == 'q' || c[i] == 'Q') return true;
    return false;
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
    const int64_t pass_ms = frames_to_ms(pass_frames, options.sample_rate ? options.sample_rate : XMR_SAMPLE_RATE);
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
    for (;;) {
        XmrPosition position;
        xmr_song_position(song, &position);
        const bool lost = xmr_song_device_lost(song);
        if (on_terminal) {
            const std::string line =
                format_status(info, position, pass_ms, terminal_width() - 1, lost ? DEVICE_LOST : nullptr);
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
        if (wait_for_quit_key(terminal.active, 100)) break;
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
