// xmrender as a user runs it: lengths, the WAV header, errors and exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/songs.h"
#include "support/xm_writer.h"

// The child gets this process's environment through posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// status stays -1 when the spawn fails or the child ends without a normal exit, for example by a
// signal.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs xmrender with the given arguments, standard error in a file.
Result xmrender(std::vector<std::string> args) {
    // File names carry the pid so parallel test processes do not clash. Output goes to files
    // rather than pipes, so the parent can simply wait without draining anything.
    const std::string path = XMRING_BINARY_DIR "/tools/xmrender";
    const fs::path err_file = fs::temp_directory_path() / ("xmrender_err_" + std::to_string(getpid()));
    const fs::path out_file = fs::temp_directory_path() / ("xmrender_out_" + std::to_string(getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptors 1 and 2 are opened on the files, truncating what an earlier run
    // left.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the binary's path. The pointers into args stay valid because args is this
    // function's own copy and lives until it returns.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Result r;
    pid_t pid;
    // If the spawn fails, status stays -1 and the output strings hold whatever the files contain,
    // empty when they were never created.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream err(err_file), out(out_file);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    r.out.assign(std::istreambuf_iterator<char>(out), {});
    fs::remove(err_file);
    fs::remove(out_file);
    return r;
}

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | v[at + 1] << 8); }

// Each test gets its own temporary directory, keyed by pid and removed with its contents
// afterwards.
struct XmRender : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("xmrender_test_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// Raw output has no header and holds 884 frames per block at 4 bytes each; 7 blocks give 24752
// bytes, and 0 blocks an empty file.
TEST_F(XmRender, RawBlocksAreExactlyTheirFrames) {
    for (int blocks : {0, 1, 7, 50}) {
        const fs::path out = dir / "out.raw";
        Result r = xmrender({"--blocks", std::to_string(blocks), "--raw", "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::file_size(out), uint64_t(blocks) * 884 * 4) << blocks;
    }
}

TEST_F(XmRender, WavHeaderMatchesTheLengthWritten) {
    const fs::path out = dir / "song.wav";
    Result r = xmrender({"--seconds", "1.5", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> wav = read_file(out);
    // The header is 44 bytes, followed by 66150 × 4 = 264600 data bytes.
    const uint32_t frames = 66150;  // 1.5 s at 44100 Hz
    ASSERT_EQ(wav.size(), 44 + frames * 4);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 + data bytes.
    EXPECT_EQ(le32(wav, 4), 36 + frames * 4);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1);      // PCM
    EXPECT_EQ(le16(wav, 22), 2);      // stereo
    EXPECT_EQ(le32(wav, 24), 44100u);
    // Byte rate 176400 and block align 4 follow from 2 channels of 16 bits.
    EXPECT_EQ(le32(wav, 28), 44100u * 4);
    EXPECT_EQ(le16(wav, 32), 4);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), frames * 4);

    // The WAV's samples are the raw render's bytes.
    const fs::path raw = dir / "song.raw";
    ASSERT_EQ(xmrender({"--seconds", "1.5", "--raw", "-o", raw.string()}).status, 0);
    const std::vector<uint8_t> pcm = read_file(raw);
    // Everything after the 44-byte header must be byte for byte the raw render of the same length.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
}

// Identical arguments must give identical bytes. The log holds exactly one line per block, four
// integers each, with the first field counting from 0.
TEST_F(XmRender, RenderingTwiceGivesIdenticalBytesAndALogPerBlock) {
    const fs::path a = dir / "a.raw", b = dir / "b.raw", log = dir / "blocks.log";
    ASSERT_EQ(xmrender({"--blocks", "300", "--raw", "-o", a.string(), "--log", log.string()}).status, 0);
    ASSERT_EQ(xmrender({"--blocks", "300", "--raw", "-o", b.string()}).status, 0);
    EXPECT_EQ(read_file(a), read_file(b));
    std::ifstream in(log);
    std::string line;
    int lines = 0, first_time = -1;
    while (std::getline(in, line)) {
        int block, order, row, time;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d", &block, &order, &row, &time), 4) << line;
        EXPECT_EQ(block, lines);
        if (lines == 0) first_time = time;
        ++lines;
    }
    EXPECT_EQ(lines, 300);
    // The first line's fourth field must be at least 20.
    EXPECT_GE(first_time, 20);
}

// Each failure exits with 1 and writes exactly one line to stderr, prefixed "xmrender: " and
// naming the file. The load failure must not leave x.wav behind.
TEST_F(XmRender, FailuresNameTheFileAndExitOne) {
    const fs::path bad = fs::path(XMRING_SOURCE_DIR) / "tests/fixtures/not_a_module.xm";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{bad.string(), "-o", (dir / "x.wav").string()},
         "cannot load " + bad.string() + ": not an XM, MOD or S3M module"},
        {{(dir / "missing.xm").string()}, "cannot open " + (dir / "missing.xm").string()},
        {{"--blocks", "2", "-o", (dir / "no/such/dir/out.wav").string()},
         "cannot write " + (dir / "no/such/dir/out.wav").string()},
    };
    for (const Case& c : cases) {
        Result r = xmrender(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find("xmrender: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// Usage errors exit with 2: --seconds together with --blocks, a non-numeric length, an unknown
// option, and a rate below 8000, above 192000 or not a whole number. --help exits with 0.
TEST_F(XmRender, UsageErrorsAndHelp) {
    EXPECT_EQ(xmrender({"--seconds", "1", "--blocks", "2"}).status, 2);
    EXPECT_EQ(xmrender({"--seconds", "soon"}).status, 2);
    EXPECT_EQ(xmrender({"--frobnicate"}).status, 2);
    EXPECT_EQ(xmrender({"--rate", "7999"}).status, 2);
    EXPECT_EQ(xmrender({"--rate", "192001"}).status, 2);
    EXPECT_EQ(xmrender({"--rate", "48000.5"}).status, 2);
    EXPECT_EQ(xmrender({"--help"}).status, 0);
}

// The hand-timed module of support/songs.h as a file.
fs::path write_timed_module(const fs::path& dir) {
    // The temporary ofstream is flushed and closed at the end of the statement, before the path is
    // returned and used.
    const std::vector<uint8_t> image = xmtest::build(xmtest::timed_song());
    const fs::path path = dir / "timed.xm";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                std::streamsize(image.size()));
    return path;
}

// Without a length, one pass is rendered. --loops N adds N - 1 loops, so --loops 3 gives pass + 2
// loops. The reduced effect set has its own pass and loop frames.
TEST_F(XmRender, RendersOnePassByDefaultAndLoopsOnRequest) {
    const std::string song = write_timed_module(dir).string();
    const fs::path raw = dir / "out.raw";
    struct Case {
        std::vector<std::string> length;
        int64_t frames;
    } cases[] = {
        {{}, xmtest::TIMED_COMPLETE_PASS_FRAMES},
        {{"--loops", "1"}, xmtest::TIMED_COMPLETE_PASS_FRAMES},
        {{"--loops", "3"}, xmtest::TIMED_COMPLETE_PASS_FRAMES + 2 * xmtest::TIMED_COMPLETE_LOOP_FRAMES},
        {{"--effects", "reduced"}, xmtest::TIMED_PASS_FRAMES},
        {{"--effects", "reduced", "--loops", "3"}, xmtest::TIMED_PASS_FRAMES + 2 * xmtest::TIMED_LOOP_FRAMES},
        {{"--seconds", "1"}, 44100},
        {{"--blocks", "2"}, 2 * 884},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{song, "--raw", "-o", raw.string()};
        args.insert(args.end(), c.length.begin(), c.length.end());
        ASSERT_EQ(xmrender(args).status, 0);
        // At 4 bytes per frame, each case's size is its frame count × 4.
        EXPECT_EQ(fs::file_size(raw), uintmax_t(c.frames) * 4) << (c.length.empty() ? "default" : c.length[0]);
    }
    // --loops 0 and --loops combined with --seconds are usage errors.
    EXPECT_EQ(xmrender({song, "--loops", "0"}).status, 2);
    EXPECT_EQ(xmrender({song, "--loops", "2", "--seconds", "3"}).status, 2);
}

// The built-in song's one pass, as --info gives it, is exactly what a default
// render holds, and it is the start of any longer render.
TEST_F(XmRender, OnePassOfTheBuiltInSong) {
    // The frame count is parsed from the number after the '(' that follows "One pass:"; it must
    // exceed 50 s at 44100 Hz.
    const Result info = xmrender({"--info"});
    ASSERT_EQ(info.status, 0);
    const size_t at = info.out.find("One pass:");
    ASSERT_NE(at, std::string::npos) << info.out;
    const size_t open = info.out.find('(', at);
    const uintmax_t frames = std::stoull(info.out.substr(open + 1));
    EXPECT_GT(frames, 44100u * 50);
    const fs::path pass = dir / "pass.raw", longer = dir / "longer.raw";
    ASSERT_EQ(xmrender({"--raw", "-o", pass.string()}).status, 0);
    ASSERT_EQ(xmrender({"--raw", "-o", longer.string(), "--loops", "2"}).status, 0);
    EXPECT_EQ(fs::file_size(pass), frames * 4);
    const std::vector<uint8_t> a = read_file(pass), b = read_file(longer);
    ASSERT_GT(b.size(), a.size());
    // The --loops 2 render must begin with exactly the one-pass bytes.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
}

TEST_F(XmRender, InfoOfAModule) {
    const std::string song = write_timed_module(dir).string();
    const Result complete = xmrender({"--info", song});
    ASSERT_EQ(complete.status, 0) << complete.err;
    for (const char* line : {"Effects:      complete set\n", "One pass:     0:01.150 (50715 frames)\n",
                             "Not played:   nothing: every effect in the file is played\n"})
        EXPECT_NE(complete.out.find(line), std::string::npos) << line << "in\n" << complete.out;
    // With the reduced set, the pass shrinks to 31311 frames (0.710 s), and each loop takes 15435
    // frames (0.350 s). --info writes no audio file.
    const Result r = xmrender({"--info", "--effects", "reduced", song});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"Title:        Timed\n", "Tracker:      Hand\n",
                             "Format:       XM 1.04, as FastTracker 2.0x and later trackers save it\n",
                             "Channels:     2\n",
                             "Patterns:     2\n", "Instruments:  0\n", "Samples:      0\n",
                             "Speed:        6 ticks per row\n", "Tempo:        125 BPM\n",
                             "Frequencies:  linear table\n", "Orders:       3, restart at 1\n",
                             "One pass:     0:00.710 (31311 frames)\n",
                             "Each loop:    0:00.350 (15435 frames)\n",
                             "  E    extended commands          1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
    EXPECT_FALSE(fs::exists(dir / "timed.wav"));
}

// At another rate the file holds what a player at that rate renders; as
// floats, the 16-bit render before rounding, in a float WAV at that rate.
TEST_F(XmRender, OtherRatesAndFloatSamples) {
    // 2 s at 48000 Hz is 96000 frames: 384000 raw bytes, or a float WAV with a 58-byte header and
    // 8 bytes per frame.
    const std::vector<uint8_t> image = xmtest::build(xmtest::short_tune());
    const fs::path tune = dir / "tune.xm", raw = dir / "r.raw", wav = dir / "f.wav";
    std::ofstream(tune, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                std::streamsize(image.size()));
    ASSERT_EQ(xmrender({tune.string(), "--rate", "48000", "--seconds", "2", "--raw", "-o", raw.string()}).status, 0);
    ASSERT_EQ(xmrender({tune.string(), "--rate", "48000", "--seconds", "2", "--float", "-o", wav.string()}).status,
              0);
    const std::vector<uint8_t> pcm_bytes = read_file(raw), wav_bytes = read_file(wav);
    ASSERT_EQ(pcm_bytes.size(), 96000u * 4);
    // The data size sits at 54, so samples start at 58.
    ASSERT_EQ(wav_bytes.size(), 58 + 96000u * 8);
    auto u32 = [&](size_t at) {
        return uint32_t(wav_bytes[at] | wav_bytes[at + 1] << 8 | wav_bytes[at + 2] << 16 | wav_bytes[at + 3] << 24);
    };
    EXPECT_EQ(wav_bytes[20], 3);     // IEEE float
    EXPECT_EQ(u32(24), 48000u);      // rate
    EXPECT_EQ(wav_bytes[34], 32);    // bits
    EXPECT_EQ(u32(54), 96000u * 8);  // data bytes
    std::vector<int16_t> from_floats(96000 * 2), pcm(96000 * 2);
    std::memcpy(pcm.data(), pcm_bytes.data(), pcm_bytes.size());
    for (size_t i = 0; i < from_floats.size(); ++i) {
        float f;
        std::memcpy(&f, wav_bytes.data() + 58 + i * 4, 4);
        // Each float × 32768, rounded to nearest and clamped to the int16 range, must equal the
        // 16-bit raw sample. For example, 0.5 gives 16384, and 1.0 gives 32768, which clamps to
        // 32767.
        const double v = std::nearbyint(double(f) * 32768.0);
        from_floats[i] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    EXPECT_EQ(from_floats, pcm);

    // The same module rendered in process at 48000 Hz with the complete set must match the tool's
    // raw bytes.
    Song* song = xmr_load_memory(image.data(), image.size(), nullptr);
    ASSERT_NE(song, nullptr);
    const XmrPlayerOptions options{XMR_EFFECTS_COMPLETE, 48000, {}, {}};
    XmrPlayer* player = xmr_player_create_with(song, &options);
    std::vector<int16_t> expected(96000 * 2);
    xmr_player_render(player, expected.data(), 96000);
    xmr_player_free(player);
    xmr_song_free(song);
    EXPECT_EQ(pcm, expected);
}

// The render settings' options play what a player with those settings
// plays: channels from 1 in lists and ranges, decibels, percent (0 mono) and
// the interpolation by name; values out of range are usage errors.
TEST_F(XmRender, RenderSettingsOptions) {
    const std::vector<uint8_t> image = xmtest::build(xmtest::short_tune());
    const fs::path tune = dir / "tune.xm", raw = dir / "r.raw";
    std::ofstream(tune, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                std::streamsize(image.size()));
    Song* song = xmr_load_memory(image.data(), image.size(), nullptr);
    ASSERT_NE(song, nullptr);
    // Channel bits count from 0 for channel 1: --mute 2 is 0x2, and --solo 1-2,4 is 0x1 | 0x2 |
    // 0x8 = 0xB. --stereo 0 becomes -1 in the settings, while no --stereo leaves 0. Gain is passed
    // on in decibels.
    struct Case {
        std::vector<std::string> args;
        XmrRenderSettings render;
    } cases[] = {
        {{"--mute", "2", "--gain", "-6.0206", "--stereo", "0", "--interpolation", "sinc"},
         {0x2, 0, -6.0206f, -1, XMR_INTERPOLATION_SINC, {}}},
        {{"--solo", "1-2,4", "--stereo", "150", "--interpolation", "cubic"},
         {0, 0xB, 0.0f, 150, XMR_INTERPOLATION_CUBIC, {}}},
        {{"--mute", "1", "--interpolation", "none", "--gain", "3"}, {0x1, 0, 3.0f, 0, XMR_INTERPOLATION_NONE, {}}},
        // Channels up to 64 are named, also past those the song has.
        {{"--mute", "2,33-64"}, {0xFFFFFFFF00000002u, 0, 0.0f, 0, XMR_INTERPOLATION_LINEAR, {}}},
        {{"--solo", "1,64"}, {0, 0x8000000000000001u, 0.0f, 0, XMR_INTERPOLATION_LINEAR, {}}},
    };
    for (const Case& c : cases) {
        // 2 s at the default 44100 Hz is 88200 frames, which matches the expected render below.
        std::vector<std::string> args = {tune.string(), "--seconds", "2", "--raw", "-o", raw.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(xmrender(args).status, 0) << c.args[0];
        XmrPlayerOptions options{};
        options.render = c.render;
        XmrPlayer* player = xmr_player_create_with(song, &options);
        std::vector<int16_t> expected(88200 * 2), pcm(88200 * 2);
        xmr_player_render(player, expected.data(), 88200);
        xmr_player_free(player);
        const std::vector<uint8_t> bytes = read_file(raw);
        // Two bytes per 16-bit sample: 88200 × 2 channels × 2 bytes.
        ASSERT_EQ(bytes.size(), pcm.size() * 2);
        std::memcpy(pcm.data(), bytes.data(), bytes.size());
        EXPECT_EQ(pcm, expected) << c.args[0] << " " << c.args[1];
    }
    xmr_song_free(song);
    // Each exits with 2: channel 0 or 65, a range past 64, a reversed range, an empty list item,
    // an open-ended range, gain 25 or non-numeric, stereo above 200 or fractional or negative, an
    // unknown interpolation name, or a missing value.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--mute", "0"}, {"--mute", "65"}, {"--solo", "60-65"}, {"--mute", "3-1"}, {"--solo", "1,,2"},
          {"--solo", "2-"}, {"--gain", "25"}, {"--gain", "loud"}, {"--stereo", "201"}, {"--stereo", "50.5"},
          {"--stereo", "-1"}, {"--interpolation", "cubicle"}, {"--mute"}}) {
        EXPECT_EQ(xmrender(bad).status, 2) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
    }
}

}  // namespace

namespace {

// Splits text at '\n' without the separators. A trailing newline adds no empty line, and a last
// line without one is kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        // When no newline remains, end is npos and substr takes the rest, so the loop ends after
        // that line.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows of a pass and where each first plays, for the timed module.
std::vector<XmrRowTime> timeline_of(const std::vector<uint8_t>& image, const XmrPlayerOptions& options) {
    Song* song = xmr_load_memory(image.data(), image.size(), nullptr);
    // The first call, with no buffer and 0, returns the row count; the second fills a vector of
    // exactly that size.
    std::vector<XmrRowTime> rows(size_t(xmr_song_timeline(song, &options, nullptr, 0)));
    xmr_song_timeline(song, &options, rows.data(), int64_t(rows.size()));
    xmr_song_free(song);
    return rows;
}

}  // namespace

// One line per row of the pass, as xmr_song_timeline gives it, with the time
// in whole ms at the rate asked for; nothing is rendered.
TEST_F(XmRender, TimelineAsCsv) {
    // Each CSV is compared line by line with a header and the library's timeline for the same
    // effect set and rate.
    const std::string song = write_timed_module(dir).string();
    const std::vector<uint8_t> image = xmtest::build(xmtest::timed_song());
    struct Case {
        const char* effects;
        int32_t rate;
    } cases[] = {{"complete", 44100}, {"reduced", 44100}, {"complete", 22050}, {"reduced", 48000}};
    for (const Case& c : cases) {
        const fs::path csv = dir / "rows.csv";
        const Result r = xmrender({song, "--timeline", csv.string(), "--effects", c.effects, "--rate",
                                   std::to_string(c.rate)});
        ASSERT_EQ(r.status, 0) << r.err;
        // A non-zero strcmp result means the effects are not "reduced", so the complete set is
        // used.
        const XmrPlayerOptions options{std::strcmp(c.effects, "reduced") ? XMR_EFFECTS_COMPLETE : XMR_EFFECTS_REDUCED,
                                       c.rate, {}, {}};
        const std::vector<XmrRowTime> rows = timeline_of(image, options);
        std::vector<std::string> expected{"order,pattern,row,frame,time_ms,speed,bpm"};
        // time_ms is frame × 1000 / rate in integer division: 10584 at 44100 gives 240.
        for (const XmrRowTime& t : rows)
            expected.push_back(std::to_string(t.order) + "," + std::to_string(t.pattern) + "," +
                               std::to_string(t.row) + "," + std::to_string(t.frame) + "," +
                               std::to_string(t.frame * 1000 / c.rate) + "," + std::to_string(t.speed) + "," +
                               std::to_string(t.bpm));
        EXPECT_EQ(lines_of(text_of(csv)), expected) << c.effects << " at " << c.rate;
        // The complete set's pattern loop plays the rows of pattern 0 twice
        // at each of its orders.
        EXPECT_EQ(rows.size(), std::strcmp(c.effects, "reduced") ? 18u : 10u);
    }
    // The timed module's pass with the reduced set, by hand: rows of 6 and
    // 3 ticks at 882 frames, then of 3 and 4 ticks at 735.
    const Result out = xmrender({song, "--timeline", "-", "--effects", "reduced"});
    ASSERT_EQ(out.status, 0) << out.err;
    const std::vector<std::string> lines = lines_of(out.out);
    ASSERT_EQ(lines.size(), 11u);
    // Order 0, row 2 starts after two 6-tick rows at 882 frames per tick (44100 × 2.5 / 125): 2 ×
    // 6 × 882 = 10584.
    EXPECT_EQ(lines[3], "0,0,2,10584,240,3,125");
    // Two more 3-tick rows add 2 × 3 × 882 = 5292, giving 15876, i.e. 360 ms, now at 150 BPM.
    EXPECT_EQ(lines[5], "1,1,0,15876,360,3,150");
    // At 150 BPM a tick is 735 frames, so a 3-tick row adds 2205: 18081 frames, 410 ms.
    EXPECT_EQ(lines[6], "1,1,1,18081,410,4,150");
    EXPECT_FALSE(fs::exists(dir / "timed.wav"));
    // A timeline path that cannot be created exits with 1.
    EXPECT_EQ(xmrender({song, "--timeline", (dir / "no/such/dir/rows.csv").string()}).status, 1);
}

// A render from a start is the whole render from that frame on, and its log
// the whole render's log from the block that holds the start.
TEST_F(XmRender, StartsAtATimeOrAtARow) {
    const std::string song = write_timed_module(dir).string();
    const std::vector<uint8_t> image = xmtest::build(xmtest::timed_song());
    const fs::path whole = dir / "whole.raw", whole_log = dir / "whole.log";
    const fs::path part = dir / "part.raw", part_log = dir / "part.log";
    // The whole two-pass render and its log are the reference that each start case is cut from.
    for (const char* effects : {"complete", "reduced"}) {
        ASSERT_EQ(xmrender({song, "--effects", effects, "--loops", "2", "--raw", "-o", whole.string(), "--log",
                            whole_log.string()})
                      .status,
                  0);
        const std::vector<uint8_t> all = read_file(whole);
        const std::vector<std::string> all_log = lines_of(text_of(whole_log));
        const XmrPlayerOptions options{std::strcmp(effects, "reduced") ? XMR_EFFECTS_COMPLETE : XMR_EFFECTS_REDUCED,
                                       0, {}, {}};
        const std::vector<XmrRowTime> rows = timeline_of(image, options);
        // Where order 1, row 1 first plays.
        int64_t row_frame = -1;
        for (const XmrRowTime& t : rows)
            if (t.order == 1 && t.row == 1) {
                row_frame = t.frame;
                break;
            }
        ASSERT_GT(row_frame, 0);
        struct Case {
            std::vector<std::string> args;
            int64_t from, frames;  // frames -1: to the end of the two passes
        } cases[] = {
            {{"--start", "1:1"}, row_frame, -1},
            {{"--start", "0.5", "--seconds", "0.25"}, 22050, 11025},
            {{"--start", "0m0.5s", "--blocks", "3"}, 22050, 3 * 884},
            {{"--start", "1s"}, 44100, -1},
            {{"--start", "0m1"}, 44100, -1},
            {{"--start", "0"}, 0, -1},
        };
        for (const Case& c : cases) {
            std::vector<std::string> args{song, "--effects", effects, "--raw", "-o", part.string(), "--log",
                                          part_log.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // Open-ended cases add --loops 2 so they stop where the whole render stops.
            if (c.frames < 0) args.insert(args.end(), {"--loops", "2"});
            const Result r = xmrender(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> got = read_file(part);
            // The start's byte offset is its frame × 4; --start 0.5 is frame 22050, byte 88200.
            const size_t from = size_t(c.from) * 4;
            const size_t bytes = c.frames < 0 ? all.size() - from : size_t(c.frames) * 4;
            ASSERT_EQ(got.size(), bytes) << c.args[1] << " " << effects;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + std::ptrdiff_t(from))) << c.args[1];
            const std::vector<std::string> log = lines_of(text_of(part_log));
            // The part's log starts at the block holding the start: 22050 / 884 = 24, since block
            // 24 covers frames 21216 to 22099.
            const size_t first_block = size_t(c.from / 884);
            ASSERT_LE(first_block + log.size(), all_log.size()) << c.args[1];
            EXPECT_TRUE(std::equal(log.begin(), log.end(), all_log.begin() + std::ptrdiff_t(first_block)))
                << c.args[1] << " " << effects;
        }
    }
    // Never played: pattern 0 (order 2) has only four rows, and there is no
    // order 5.
    for (const char* where : {"2:4", "5:0"}) {
        // A start at a row that never plays exits with 1, says "never plays" and writes no file.
        const Result r = xmrender({song, "--start", where, "-o", (dir / "never.wav").string()});
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_NE(r.err.find("never plays"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "never.wav"));
    // A start at 60 s, well past the end of the timed module's render, exits with 1 and creates no
    // file.
    EXPECT_EQ(xmrender({song, "--start", "60", "-o", (dir / "late.wav").string()}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "late.wav"));
    // Malformed starts are usage errors with exit 2: 60 seconds in minute form, a missing or
    // non-numeric row, negative or fractional parts, a bare unit, and the empty string.
    for (const char* bad : {"1m60s", "3:", "3:x", "-1", "x", "-1:2", "1.5:00", "1:2.5", "m5", "1m-2", ""})
        EXPECT_EQ(xmrender({song, "--start", bad}).status, 2) << bad;
}
