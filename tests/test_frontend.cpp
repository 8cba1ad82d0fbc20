// The player program's console output and exit code, run as a real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/keys.h"
#include "frontend/navigation.h"
#include "frontend/status_line.h"
#include "support/corpus.h"
#include "support/songs.h"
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
        {{bad}, 1, "xmring: cannot play " + bad + ": not an XM, MOD or S3M module\n"},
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

// Controls the status line shows only where they differ from the file.
TEST(StatusLine, Controls) {
    struct Case {
        PlayControls controls;
        const char* text;
    } cases[] = {
        {{false, 0, 0}, ""},
        {{true, 0, 0}, "paused"},
        {{false, 1u | 1u << 2 | 1u << 9, 0}, "mute 1 3 10"},
        {{false, 0, 3}, "gain +3 dB"},
        {{false, 0, -12}, "gain -12 dB"},
        {{true, 2, -1}, "paused  mute 2  gain -1 dB"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_controls(c.controls), c.text);
    XmrSongInfo info{};
    info.song_length = 12;
    info.orders[2] = 7;
    info.pattern_rows[7] = 64;
    const XmrPosition p{2, 12, 41230, 2061};
    const std::string fields = "Order   3/12   Pattern   7  Row  12/64   00:41.23 / 03:05.90";
    // Between the fields and the bar, which takes what is left.
    const std::string line = format_status(info, p, 185900, 100, nullptr, "paused  mute 1");
    EXPECT_EQ(line.substr(0, fields.size() + 16), fields + "  paused  mute 1");
    EXPECT_EQ(line.size(), 100u);
    EXPECT_EQ(line.substr(fields.size() + 16, 3), "  [");
    // A note still takes the bar's place.
    EXPECT_EQ(format_status(info, p, 185900, 120, "sound device lost, retrying", "paused"),
              fields + "  paused  sound device lost, retrying");
}

// What the terminal sends, key by key: plain keys, the arrows and page keys
// in both cursor modes, a sequence cut between two reads, and others skipped.
TEST(FilePlayerKeys, DecodesWhatTheTerminalSends) {
    auto decode = [](std::vector<std::string> reads) {
        std::string pending, names;
        std::vector<KeyPress> keys;
        for (const std::string& r : reads) decode_keys(&pending, r.data(), r.size(), &keys);
        for (const KeyPress& k : keys) {
            static const char* const NAMES[] = {"quit", "pause", "back", "forward", "previous", "next",
                                                "mute", "up", "down", "help"};
            names += std::string(names.empty() ? "" : " ") + NAMES[k.action];
            if (k.action == KEY_MUTE) names += std::to_string(k.channel + 1);
        }
        return names;
    };
    struct Case {
        std::vector<std::string> reads;
        const char* keys;
    } cases[] = {
        {{"q"}, "quit"},
        {{" Q"}, "pause quit"},
        {{"\033[C\033[D\033OC\033OD"}, "forward back forward back"},
        {{"\033[5~\033[6~"}, "previous next"},
        {{"1290"}, "mute1 mute2 mute9 mute10"},
        {{"+=-_"}, "up up down down"},
        {{"h?H"}, "help help help"},
        {{"\033[", "6~"}, "next"},
        {{"\033", "[C"}, "forward"},
        {{"\033[5", "~ "}, "previous pause"},
        // Other keys' sequences (Up, F5, Ctrl+Right) and other bytes go.
        {{"\033[A\033[15~\033[1;5Cxz\t"}, ""},
        // Esc alone, then a key: the key counts.
        {{"\033", "q"}, "quit"},
        {{"\033q"}, "quit"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.keys;
    // A sequence that never ends is not kept growing.
    std::string pending;
    std::vector<KeyPress> keys;
    const std::string open = "\033[" + std::string(100, '1');
    decode_keys(&pending, open.data(), open.size(), &keys);
    EXPECT_LE(pending.size(), 16u);
}

// Where the keys go, worked out on a song of 3 orders starting at frames 0,
// 1000 and 3000, a pass of 6000 frames that loops from frame 1000 (5000
// frames a loop), at 100 frames a second (5 s = 500 frames).
TEST(FilePlayerKeys, NavigationTargets) {
    SongSpan once{100, false, 6000, 5000, {0, 1000, 3000}};
    SongSpan looped = once;
    looped.loop = true;
    struct Case {
        const char* what;
        const SongSpan* span;
        KeyAction key;
        int64_t heard;
        int32_t order;
        int64_t target;
    } cases[] = {
        {"back", &once, KEY_BACK, 2000, 1, 1500},
        {"back, not before the start", &once, KEY_BACK, 300, 0, 0},
        {"on", &once, KEY_FORWARD, 2000, 1, 2500},
        {"on past the end, played once: the end", &once, KEY_FORWARD, 5800, 2, 6000},
        {"on past the end, looped: as looping plays", &looped, KEY_FORWARD, 5800, 2, 6300},
        {"next order", &once, KEY_NEXT_ORDER, 1200, 1, 3000},
        {"next after the last, played once: the end", &once, KEY_NEXT_ORDER, 4000, 2, 6000},
        {"next after the last, looped: the next pass", &looped, KEY_NEXT_ORDER, 4000, 2, 6000},
        {"previous order", &once, KEY_PREVIOUS_ORDER, 3500, 2, 1000},
        {"previous from the first: the start", &once, KEY_PREVIOUS_ORDER, 500, 0, 0},
        // In the second pass (frames 6000-11000 play 1000-6000 again) the
        // orders of the loop are looked for there.
        {"next in the second pass", &looped, KEY_NEXT_ORDER, 6500, 1, 8000},
        {"previous in the second pass", &looped, KEY_PREVIOUS_ORDER, 8500, 2, 6000},
        {"next after the last in the third pass", &looped, KEY_NEXT_ORDER, 14000, 2, 16000},
        {"previous out of the loop: the first pass", &looped, KEY_PREVIOUS_ORDER, 6500, 1, 0},
        {"not a move", &once, KEY_PAUSE, 2000, 1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(navigation_target(c.key, c.heard, c.order, *c.span), c.target) << c.what;
    // An order the pass never plays is passed over.
    SongSpan skipping = once;
    skipping.order_starts = {0, -1, 3000};
    EXPECT_EQ(navigation_target(KEY_NEXT_ORDER, 100, 0, skipping), 3000);
    EXPECT_EQ(navigation_target(KEY_PREVIOUS_ORDER, 3100, 2, skipping), 0);
}

// The orders of the timed song start where its rows say: order 1 at frame
// 15876, order 2 at 21021.
TEST(FilePlayerKeys, OrderStarts) {
    const std::vector<uint8_t> image = xmtest::build(xmtest::timed_song());
    Song* song = xmr_load_memory(image.data(), image.size(), nullptr);
    ASSERT_NE(song, nullptr);
    XmrPlayerOptions options{};
    options.effects = XMR_EFFECTS_REDUCED;
    const std::vector<int64_t> starts = order_start_frames(song, options);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], 15876);
    EXPECT_EQ(starts[2], 21021);
    xmr_song_free(song);
}

// The file player's keys as a person uses them, in tmux, on ALSA's null
// device (no sound card needed; it takes sound as fast as it is written, so
// the checks are made while paused, where nothing moves).
struct Tmux {
    // A server of its own for each session, so that one test may open
    // another after closing the first without meeting it on its way out.
    static inline int opened = 0;
    std::string socket = "xmring-test-" + std::to_string(getpid()) + "-" + std::to_string(opened++);
    int run(const std::string& args) const {
        return std::system(("tmux -L " + socket + " " + args + " >/dev/null 2>&1").c_str());
    }
    std::string screen() const {
        std::string out;
        FILE* f = popen(("tmux -L " + socket + " capture-pane -p -t play 2>/dev/null").c_str(), "r");
        if (!f) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
        return out;
    }
    // The last status line on the screen.
    std::string status() const {
        const std::string s = screen();
        const size_t at = s.rfind("Order");
        return at == std::string::npos ? "" : s.substr(at, s.find('\n', at) - at);
    }
    void keys(const std::string& keys) const { run("send-keys -t play " + keys); }
    ~Tmux() { run("kill-server"); }
};

template <typename Condition>
bool eventually(Condition condition, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

int32_t status_ms(const std::string& status) {
    const size_t slash = status.find(" / ");
    if (slash == std::string::npos || slash < 8) return -1;
    const std::string clock = status.substr(slash - 8, 8);  // mm:ss.cc
    return std::stoi(clock.substr(0, 2)) * 60000 + std::stoi(clock.substr(3, 2)) * 1000 +
           std::stoi(clock.substr(6, 2)) * 10;
}

int32_t status_order(const std::string& status) {
    return status.size() > 9 ? std::atoi(status.c_str() + 6) : -1;
}

TEST(FilePlayer, KeysInATerminal) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string config = XMRING_BINARY_DIR "/tests/null_sound_device.conf";
    std::ofstream(config) << "pcm.!default { type null }\n";
    const std::string song = XMRING_SOURCE_DIR "/stream/embedded_song.xm";
    Tmux t;
    ASSERT_EQ(t.run("-f /dev/null new-session -d -s play -x 150 -y 30 \"env ALSA_CONFIG_PATH=" + config +
                    " PS1='ready$ ' bash --norc --noprofile\""),
              0);
    t.keys("'" XMRING_BINARY_DIR "/frontend/xmring --loop " + song + "' Enter");
    ASSERT_TRUE(eventually([&] { return !t.status().empty(); })) << t.screen();

    t.keys("Space");
    ASSERT_TRUE(eventually([&] { return t.status().find("paused") != std::string::npos; })) << t.screen();
    const std::string paused = t.status();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.status(), paused) << "nothing moves while paused";

    // Right: 5 s on, to within a block of the 20 ms the clock shows.
    const int32_t before = status_ms(paused);
    t.keys("Right");
    ASSERT_TRUE(eventually([&] { return status_ms(t.status()) != before; })) << t.screen();
    EXPECT_NEAR(status_ms(t.status()) - before, 5000, 50) << paused << "\n" << t.status();
    t.keys("Left");
    ASSERT_TRUE(eventually([&] { return status_ms(t.status()) != before + 5000 && status_ms(t.status()) < before + 1000; }))
        << t.screen();
    EXPECT_NEAR(status_ms(t.status()), before, 50);

    // PgDn: the next order, or after the last (7) the restart order (2),
    // and again; PgUp back.
    for (int press = 0; press < 2; ++press) {
        const int32_t order = status_order(t.status());
        t.keys("NPage");
        const int32_t next = order == 7 ? 2 : order + 1;
        EXPECT_TRUE(eventually([&] { return status_order(t.status()) == next; })) << order << "\n" << t.screen();
    }
    const int32_t order = status_order(t.status());
    t.keys("PPage");
    EXPECT_TRUE(eventually([&] { return status_order(t.status()) == order - 1; })) << order << "\n" << t.screen();

    t.keys("1");
    EXPECT_TRUE(eventually([&] { return t.status().find("paused  mute 1") != std::string::npos; })) << t.screen();
    t.keys("+");
    EXPECT_TRUE(eventually([&] { return t.status().find("mute 1  gain +1 dB") != std::string::npos; })) << t.screen();
    t.keys("h");
    EXPECT_TRUE(eventually([&] { return t.screen().find("Keys: space pause") != std::string::npos; })) << t.screen();
    t.keys("Space");
    EXPECT_TRUE(eventually([&] { return t.status().find("paused") == std::string::npos; })) << t.screen();

    t.keys("q");
    ASSERT_TRUE(eventually([&] {
        const std::string s = t.screen();
        return s.find("ready$", s.rfind("Order")) != std::string::npos;
    })) << t.screen();
    t.keys("'stty -a | grep -o -- \" -*icanon\"' Enter");
    EXPECT_TRUE(eventually([&] { return t.screen().find("\n icanon") != std::string::npos; })) << t.screen();
}

// A MOD and an S3M module play as an XM does: their facts, the status line,
// a seek and a mute by key, and q.
TEST(FilePlayer, PlaysModAndS3mFiles) {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::filesystem::path formats = xmtest::formats_corpus_dir();
    const std::string mod = (formats / "tecnoballz-data__high-score.mod").string();
    const std::string s3m = (formats / "pachi-data__stage1.s3m").string();
    if (!std::filesystem::exists(mod) || !std::filesystem::exists(s3m))
        GTEST_SKIP() << "no formats corpus at " << formats;
    const std::string config = XMRING_BINARY_DIR "/tests/null_sound_device.conf";
    std::ofstream(config) << "pcm.!default { type null }\n";
    struct Case {
        std::string file, tracker;
    } cases[] = {{mod, "Tracker:     ProTracker"}, {s3m, "Tracker:     Impulse Tracker 2.13"}};
    for (const Case& c : cases) {
        Tmux t;
        ASSERT_EQ(t.run("-f /dev/null new-session -d -s play -x 150 -y 30 \"env ALSA_CONFIG_PATH=" + config +
                        " PS1='ready$ ' bash --norc --noprofile\""),
                  0);
        t.keys("'" XMRING_BINARY_DIR "/frontend/xmring --loop " + c.file + "' Enter");
        ASSERT_TRUE(eventually([&] { return !t.status().empty(); })) << t.screen();
        EXPECT_NE(t.screen().find(c.tracker), std::string::npos) << t.screen();
        t.keys("Space");
        ASSERT_TRUE(eventually([&] { return t.status().find("paused") != std::string::npos; })) << t.screen();
        const int32_t before = status_ms(t.status());
        t.keys("Right");
        ASSERT_TRUE(eventually([&] { return status_ms(t.status()) != before; })) << t.screen();
        EXPECT_NEAR(status_ms(t.status()) - before, 5000, 50) << c.file << "\n" << t.status();
        t.keys("2");
        EXPECT_TRUE(eventually([&] { return t.status().find("paused  mute 2") != std::string::npos; })) << t.screen();
        t.keys("q");
        EXPECT_TRUE(eventually([&] {
            const std::string s = t.screen();
            return s.find("ready$", s.rfind("Order")) != std::string::npos;
        })) << t.screen();
    }
}

}  // namespace
