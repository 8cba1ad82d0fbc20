// The player program's console output and exit code, run as a real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frontend/status_line.h"
#include "support/xm_writer.h"

extern char** environ;

namespace {

struct ProgramRun {
    std::string out;
    int status = -1;
    bool exited = false;
};

// Runs a program with its standard output in a pipe; when linger_ms passes
// without the program ending, it is stopped with SIGINT, as Ctrl+C would.
// Standard error goes to the same pipe.
ProgramRun run_program(const std::string& path, int linger_ms, std::vector<std::string> args = {}) {
    ProgramRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // No sound device: ALSA finds no "default" PCM, so the test is silent on
    // a desktop too.
    std::string alsa = "ALSA_CONFIG_PATH=/dev/null";
    char* env[] = {alsa.data(), nullptr};
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env) != 0) return r;
    close(fds[1]);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGINT);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

TEST(Player, PrintsThreeLinesAndKeepsRunning) {
    ProgramRun r = run_program(XMRING_BINARY_DIR "/frontend/xmring", 1500);
    EXPECT_EQ(r.out, "Press Ctrl+C to quit\n" + std::string(73, '=') + "\nPlaying song...\n");
    EXPECT_FALSE(r.exited) << "the player must run until it is stopped";
}

TEST(Player, AnImageThatDoesNotLoadPrintsOneLineAndExitsZero) {
    ProgramRun r = run_program(XMRING_BINARY_DIR "/frontend/xmring_bad_image", 5000);
    EXPECT_EQ(r.out, "Error loading song\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// The file player as a script or a pipe sees it (the terminal status line is
// tried in the end-to-end tests, in tmux with a sound card).
TEST(FilePlayer, ErrorsAndUsage) {
    const std::string xmring = XMRING_BINARY_DIR "/frontend/xmring";
    const std::string bad = XMRING_SOURCE_DIR "/tests/fixtures/not_a_module.xm";
    const std::string song = XMRING_SOURCE_DIR "/stream/embedded_song.xm";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;  // all of it, or its start for --help
    } cases[] = {
        {{"/no/such/file.xm"}, 1, "xmring: cannot read /no/such/file.xm: No such file or directory\n"},
        {{bad}, 1, "xmring: cannot play " + bad + ": not an XM module\n"},
        {{"--loop"}, 2, "xmring: --loop, --effects, --rate and --exit-on-device-loss need a FILE (the built-in song always loops, with the reduced set)\nTry 'xmring --help'.\n"},
        {{"--fast", song}, 2, "xmring: unknown option --fast\nTry 'xmring --help'.\n"},
        {{song, song}, 2, "xmring: only one file can be played at a time\nTry 'xmring --help'.\n"},
        {{"--rate", "7999", song}, 2,
         "xmring: --rate needs a whole number of frames per second, 8000 to 192000\nTry 'xmring --help'.\n"},
        {{"--help"}, 0, "Usage: xmring [--loop] [--effects complete|reduced] [--rate R] [--exit-on-device-loss]\n"},
    };
    for (const Case& c : cases) {
        ProgramRun r = run_program(xmring, 5000, c.args);
        EXPECT_TRUE(r.exited) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out.substr(0, c.output.size()), c.output) << c.args[0];
        if (c.status != 0) {
            EXPECT_EQ(r.out.size(), c.output.size()) << r.out;
        }
    }
}

TEST(FilePlayer, HeaderThenNoDeviceIsOneLineAndExitOne) {
    const std::string song = XMRING_SOURCE_DIR "/stream/embedded_song.xm";
    ProgramRun r = run_program(XMRING_BINARY_DIR "/frontend/xmring", 5000, {song});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File:        " + song + "\n"
                     "Title:       xmring theme\n"
                     "Tracker:     xmring compose_song\n"
                     "Channels:    10    Patterns: 6    Instruments: 9\n"
                     "Length:      1:00 (one pass)\n"
                     "xmring: no sound device to play on\n");
}

TEST(StatusLine, FieldsAndBar) {
    XmrSongInfo info{};
    info.song_length = 12;
    info.orders[2] = 7;
    info.pattern_rows[7] = 64;
    const XmrPosition p{2, 12, 41230, 2061};
    const std::string fields = "Order   3/12   Pattern   7  Row  12/64   00:41.23 / 03:05.90";
    EXPECT_EQ(format_status(info, p, 185900, 200).substr(0, fields.size()), fields);
    // 41230 / 185900 of the bar is filled, rounded down.
    const std::string line = format_status(info, p, 185900, 80);
    EXPECT_EQ(line.size(), 80u);
    const size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(open, std::string::npos);
    const int64_t bar = int64_t(close - open - 1);
    EXPECT_EQ(int64_t(std::count(line.begin(), line.end(), '#')), 41230 * bar / 185900);
    // Too narrow for a bar: the fields alone, cut at the width.
    EXPECT_EQ(format_status(info, p, 185900, 30).size(), 30u);
    // Looping past the pass keeps the bar full.
    const XmrPosition later{2, 12, 400000, 9000};
    const std::string full = format_status(info, later, 185900, 80);
    EXPECT_EQ(full.find(' ', full.find('[')), std::string::npos);
    // A lost device is said in the bar's place, and alone where the fields
    // leave no room for it.
    const char* lost = "sound device lost, retrying";
    EXPECT_EQ(format_status(info, p, 185900, 120, lost), fields + "  " + lost);
    EXPECT_EQ(format_status(info, p, 185900, 40, lost), lost);
    EXPECT_EQ(format_status(info, p, 185900, 12, lost), "sound device");
}

TEST(StatusLine, Durations) {
    struct Case {
        int64_t ms;
        const char* minutes;
        const char* clock;
    } cases[] = {{0, "0:00", "00:00.00"}, {59999, "0:59", "00:59.99"}, {60000, "1:00", "01:00.00"},
                 {3723456, "62:03", "62:03.45"}, {-5, "0:00", "00:00.00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(format_minutes(c.ms), c.minutes);
        EXPECT_EQ(format_clock(c.ms), c.clock);
    }
    EXPECT_EQ(frames_to_ms(44100, 44100), 1000);
    EXPECT_EQ(frames_to_ms(44099, 44100), 999);
    EXPECT_EQ(frames_to_ms(47999, 48000), 999);
}

}  // namespace
