// xmrender: renders an XM module (or the built-in song) to a WAV file or raw
// PCM, without an audio device, exactly as the player would play it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
// These names let the progress check below build unchanged on Windows.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "module_info.h"
#include "render_options.h"
#include "start_point.h"
#include "timeline_csv.h"
#include "wav_writer.h"
#include "xmring.h"
#include "xmring_embedded_song.h"

namespace {

// Printed by --help and -h on standard output, after which main exits 0 before any file is loaded.
const char* const HELP =
    "Usage: xmrender [FILE] [-o OUT] [--loops N | --seconds S | --blocks N] [--raw]\n"
    "                [--log LOG] [--stats] [--effects complete|reduced] [--rate R] [--float]\n"
    "                [--start TIME|ORDER:ROW]\n"
    "                [--mute LIST] [--solo LIST] [--gain DB] [--stereo PERCENT]\n"
    "                [--interpolation none|linear|cubic|sinc]\n"
    "       xmrender --info [--effects complete|reduced] [FILE]\n"
    "       xmrender --timeline CSV [--effects complete|reduced] [--rate R] [FILE]\n"
    "\n"
    "Renders a module (XM, MOD or S3M) to 16-bit stereo PCM (44100 Hz unless\n"
    "--rate), as the xmring player plays it, but as fast as the machine allows and\n"
    "with no sound device. Without FILE it renders the song built into the player.\n"
    "\n"
    "  FILE           the module to render (default: the built-in song)\n"
    "  -o OUT         output file; '-' writes to standard output\n"
    "                 (default: FILE with .wav or .raw, or xmring.wav)\n"
    "  --loops N      N passes of the song: the whole order list once, then N - 1\n"
    "                 times more from its restart position (default: 1)\n"
    "  --seconds S    length in seconds instead, may be fractional\n"
    "  --blocks N     length in whole blocks of 884 frames (about 20 ms each)\n"
    "  --start WHEN   start there instead of at the beginning: a time of the song in\n"
    "                 seconds (12.5, 12.5s) or minutes and seconds (1m30s), or an\n"
    "                 order and row as ORDER:ROW (3:16: order 3, row 16, where one\n"
    "                 pass first plays it); --seconds and --blocks then count from\n"
    "                 there, while --loops still ends at the end of its passes\n"
    "  --raw          write bare PCM (little-endian, left sample first), no header\n"
    "  --rate R       frames per second, 8000 to 192000 (default: 44100); the song\n"
    "                 keeps its tempo and pitch\n"
    "  --float        32-bit float samples (a float WAV, or bare floats with --raw),\n"
    "                 16-bit full scale as 1.0 and nothing clipped\n"
    "  --log LOG      write one line per block to LOG: block, order, row, time in ms\n"
    "                 (the song position and time at the end of the block; with\n"
    "                 --start the song's blocks from the one that holds the start)\n"
    "  --stats        print the rendering speed on standard error when done\n"
    "  --effects SET  complete: every effect as FastTracker 2 plays it (the default\n"
    "                 for a FILE); reduced: the small command set the built-in\n"
    "                 player plays (the default for the built-in song); MOD and S3M\n"
    "                 always play as their own trackers play them\n"
    "  --mute LIST    silence these channels (numbered from 1: 2, or 1,3,5-8); they\n"
    "                 still steer the song (tempo, jumps, global volume)\n"
    "  --solo LIST    only these channels sound (less any muted)\n"
    "  --gain DB      master gain in decibels, -60 to 24 (default: 0)\n"
    "  --stereo PERCENT\n"
    "                 stereo width, 0 (mono) to 200 (default: 100)\n"
    "  --interpolation METHOD\n"
    "                 how samples are read between frames: none (the frame before),\n"
    "                 linear (the default, as FastTracker 2), cubic (4 frames) or\n"
    "                 sinc (8 frames, the least aliasing)\n"
    "  --info         print the module's facts instead of rendering: title, tracker,\n"
    "                 counts, speed and tempo, frequency table, the length of one\n"
    "                 pass and of each loop, and the effects the set ignores\n"
    "  --timeline CSV write every row of one pass to CSV ('-': standard output)\n"
    "                 instead of rendering: order,pattern,row,frame,time_ms,speed,bpm,\n"
    "                 with the frame its first tick starts at (at --rate) and the\n"
    "                 ticks per row and tempo it plays with\n"
    "  --help         show this text\n"
    "\n"
    "After its last order a song goes on from its restart position, so any\n"
    "length can be rendered. A progress line is shown on standard error when it\n"
    "is a terminal. Exit code 0 on success, 1 on any error, 2 on bad usage.\n";

// Returns 2 so that callers can return it directly as the bad-usage exit code the help text gives.
int usage_error(const char* message) {
    std::fprintf(stderr, "xmrender: %s\nTry 'xmrender --help'.\n", message);
    return 2;
}

bool parse_number(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // Rejects trailing text, negatives, NaN (which fails v >= 0) and anything above 1e7, which
    // also rules out infinity. Callers add their own whole-number and range checks.
    if (errno || end == text || *end || !(v >= 0) || v > 1e7) return false;
    *out = v;
    return true;
}

std::string default_output(const char* input, bool raw) {
    const char* ext = raw ? ".raw" : ".wav";
    // Without a file, the output is xmring.wav or xmring.raw.
    if (!input) return std::string("xmring") + ext;
    std::string name = input;
    // The directory is dropped, so the output lands in the current directory: "songs/tune.xm"
    // gives "tune.wav".
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // Only the last extension goes, and a leading dot is kept: "a.b.xm" gives "a.b.wav" and ".xm"
    // gives ".xm.wav".
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name + ext;
}

// A file as the loader's stream: the loader reads it in large pieces.
int32_t file_read(void* user, void* buffer, int32_t count) {
    // A count of zero or less reads nothing. A short read at the file's end returns the smaller
    // count as it is.
    return count <= 0 ? 0 : int32_t(std::fread(buffer, 1, size_t(count), static_cast<FILE*>(user)));
}
void file_seek(void* user, int64_t offset, int32_t mode) {
    // Mode 0 maps to SEEK_SET and mode 1 to SEEK_CUR; every other mode becomes SEEK_END. The
    // offset is passed through long.
    std::fseek(static_cast<FILE*>(user), long(offset), mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END);
}
int64_t file_tell(void* user) { return std::ftell(static_cast<FILE*>(user)); }

// The built-in song through the public memory stream.
int32_t built_in_read(void* user, void* buffer, int32_t count) { return memstream_read(buffer, count, user); }
// The memory stream takes a 32-bit offset and an 8-bit mode, so both are narrowed here.
void built_in_seek(void* user, int64_t offset, int32_t mode) {
    memstream_seek(user, int32_t(offset), uint8_t(mode));
}
int64_t built_in_tell(void* user) { return memstream_tell(user); }

// Loads the file (or the built-in song); on failure prints the one line and
// returns null.
Song* load_song(const char* input) {
    // Each stream lives only for its xmr_load_stream call and is closed before the song is
    // returned.
    XmrLoadError error = XMR_LOAD_OK;
    Song* song = nullptr;
    if (!input) {
        void* stream = memstream_open("x");
        const XmrStream s{built_in_read, built_in_seek, built_in_tell, stream};
        song = xmr_load_stream(&s, &error);
        memstream_close(stream);
    } else {
        FILE* f = std::fopen(input, "rb");
        if (!f) {
            // errno still holds fopen's reason at this point, so strerror names it.
            std::fprintf(stderr, "xmrender: cannot open %s: %s\n", input, std::strerror(errno));
            return nullptr;
        }
        const XmrStream s{file_read, file_seek, file_tell, f};
        song = xmr_load_stream(&s, &error);
        std::fclose(f);
    }
    // One message covers both sources, with the loader's error code turned into text.
    if (!song)
        std::fprintf(stderr, "xmrender: cannot load %s: %s\n", input ? input : "the built-in song",
                     xmr_load_error_message(error));
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* log_name = nullptr;
    const char* timeline_name = nullptr;
    StartPoint start{};
    bool have_start = false;
    bool raw = false, stats = false, info = false, have_seconds = false, have_blocks = false,
         have_loops = false;
    // loops starts at 1, so a plain render plays one pass; rate_arg starts at the player's default
    // rate.
    double seconds = 0, blocks_arg = 0, loops = 1, rate_arg = XMR_SAMPLE_RATE;
    bool float_samples = false;
    const char* effects_name = nullptr;
    XmrRenderSettings render{};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Takes the next argument and moves i past it, so a value such as "-5" is never read as an
        // option. At the end of argv it prints the error itself, and the caller returns 2.
        auto value = [&](const char* opt) -> const char* {
            if (i + 1 >= argc) {
                usage_error((std::string("missing value after ") + opt).c_str());
                return nullptr;
            }
            return argv[++i];
        };
        // Help exits at once, so arguments after it are never checked; the ones before it already
        // were.
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(HELP, stdout);
            return 0;
        } else if (!std::strcmp(a, "-o")) {
            if (!(output = value(a))) return 2;
        } else if (!std::strcmp(a, "--log")) {
            if (!(log_name = value(a))) return 2;
        } else if (!std::strcmp(a, "--raw")) {
            raw = true;
        } else if (!std::strcmp(a, "--float")) {
            float_samples = true;
        } else if (!std::strcmp(a, "--rate")) {
            const char* v = value(a);
            if (!v) return 2;
            // parse_number allows fractions, so the floor check keeps the rate whole. The bounds
            // are the player's own constants.
            if (!parse_number(v, &rate_arg) || rate_arg != std::floor(rate_arg) ||
                rate_arg < XMR_MIN_SAMPLE_RATE || rate_arg > XMR_MAX_SAMPLE_RATE)
                return usage_error("--rate needs a whole number of frames per second, 8000 to 192000");
        } else if (!std::strcmp(a, "--timeline")) {
            if (!(timeline_name = value(a))) return 2;
        } else if (!std::strcmp(a, "--start")) {
            const char* v = value(a);
            if (!v) return 2;
            if (!parse_start(v, &start)) return usage_error("--start needs seconds, MmSs or ORDER:ROW");
            have_start = true;
        } else if (!std::strcmp(a, "--stats")) {
            stats = true;
        } else if (!std::strcmp(a, "--info")) {
            info = true;
        } else if (!std::strcmp(a, "--effects")) {
            if (!(effects_name = value(a))) return 2;
            // Only the two exact names pass. The choice is applied after the loop, once it is
            // known whether there is an input file.
            if (std::strcmp(effects_name, "complete") && std::strcmp(effects_name, "reduced"))
                return usage_error("--effects takes complete or reduced");
        } else if (!std::strcmp(a, "--loops")) {
            const char* v = value(a);
            if (!v) return 2;
            // Whole passes from 1 to 100000.
            if (!parse_number(v, &loops) || loops != std::floor(loops) || loops < 1 || loops > 100000)
                return usage_error("--loops needs a whole number of passes, 1 or more");
            have_loops = true;
        } else if (!std::strcmp(a, "--seconds")) {
            const char* v = value(a);
            if (!v) return 2;
            if (!parse_number(v, &seconds)) return usage_error("--seconds needs a number of seconds");
            have_seconds = true;
        } else if (!std::strcmp(a, "--blocks")) {
            const char* v = value(a);
            if (!v) return 2;
            // The only upper bound is parse_number's limit of 1e7 blocks.
            if (!parse_number(v, &blocks_arg) || blocks_arg != std::floor(blocks_arg))
                return usage_error("--blocks needs a whole number of blocks");
            have_blocks = true;
        } else if (is_render_option(a)) {
            const char* v = value(a);
            if (!v) return 2;
            // render_options supplies its own messages; a non-null result is the usage error's
            // text.
            if (const char* problem = parse_render_option(a, v, &render)) return usage_error(problem);
        } else if (a[0] == '-' && a[1]) {
            return usage_error((std::string("unknown option ") + a).c_str());
        } else if (!input) {
            input = a;
        } else {
            return usage_error("only one input file can be rendered at a time");
        }
    }
    // The three length options exclude one another. With none of them, the length is the loops
    // default of one pass.
    if (int(have_seconds) + int(have_blocks) + int(have_loops) > 1)
        return usage_error("give one of --loops, --seconds and --blocks");

    // The built-in song sounds as the built-in player plays it unless asked.
    XmrPlayerOptions options{};
    // An explicit --effects wins. Otherwise the built-in song gets the reduced set and a file gets
    // the complete one.
    const bool reduced = effects_name ? !std::strcmp(effects_name, "reduced") : input == nullptr;
    options.effects = reduced ? XMR_EFFECTS_REDUCED : XMR_EFFECTS_COMPLETE;
    options.sample_rate = int32_t(rate_arg);
    options.render = render;
    const uint32_t rate = uint32_t(rate_arg);
    // Frames are stereo: two 16-bit samples take 4 bytes, and two floats take 8.
    const uint32_t frame_bytes = float_samples ? 8 : 4;

    // Loading happens only after every argument has been checked, so a usage error never opens the
    // module.
    Song* song = load_song(input);
    if (!song) return 1;
    // --info is checked first, so it wins over --timeline and rendering when they are given
    // together.
    if (info) {
        print_module_info(stdout, input ? input : "(built-in song)", song, &options);
        xmr_song_free(song);
        return 0;
    }
    if (timeline_name) {
        const bool to_stdout = !std::strcmp(timeline_name, "-");
        FILE* csv = to_stdout ? stdout : std::fopen(timeline_name, "w");
        bool written = csv && write_timeline_csv(csv, song, &options);
        // A failed flush or close also counts as a failed write, since buffered rows only reach
        // the file at that point.
        if (csv && (to_stdout ? std::fflush(csv) : std::fclose(csv)) != 0) written = false;
        xmr_song_free(song);
        if (!written) std::fprintf(stderr, "xmrender: cannot write %s: %s\n", timeline_name, std::strerror(errno));
        return written ? 0 : 1;
    }
    // The player goes to the start first, so that a start the song never
    // plays leaves no output file behind.
    XmrPlayer* player = xmr_player_create_with(song, &options);
    // A null player and a failed time seek are both reported as out of memory. When at_row is set,
    // any failed seek is reported as a row that one pass never plays.
    if (!player || (have_start && !seek_to_start(player, start, int32_t(rate)))) {
        if (player && start.at_row)
            std::fprintf(stderr, "xmrender: one pass of the song never plays order %d, row %d\n", start.order,
                         start.row);
        else
            std::fprintf(stderr, "xmrender: out of memory\n");
        xmr_player_free(player);
        xmr_song_free(song);
        return 1;
    }
    // The frame the player is at after any seek. Block alignment and the end of the passes are
    // both reckoned from it.
    const uint64_t start_frame = uint64_t(xmr_player_frame(player));

    const uint32_t block = uint32_t(XMR_BLOCK_FRAMES);
    uint64_t total_frames = 0;
    // --blocks and --seconds count frames from the start point: 10 blocks are 8840 frames, and 1.5
    // s at 44100 rounds to 66150.
    if (have_blocks) total_frames = uint64_t(blocks_arg) * block;
    else if (have_seconds) total_frames = uint64_t(std::llrint(seconds * rate));
    else
        total_frames = uint64_t(xmr_song_pass_frames_with(song, &options)) +
                       uint64_t(loops - 1) * uint64_t(xmr_song_loop_frames_with(song, &options));
    // With --loops 3, the length is one pass plus two loops, counted from the song's beginning, so
    // the start frame is subtracted. A length of 441000 frames with a start at 220500 leaves
    // 220500 frames, and a start at 441000 or later is refused.
    const char* refusal = nullptr;
    // Passes end where they end, wherever the render starts.
    if (!have_blocks && !have_seconds) {
        if (start_frame >= total_frames) refusal = "--start is past the end of the passes to render";
        else total_frames -= start_frame;
    }
    // A WAV file counts its data in 32 bits.
    if (!raw && total_frames * frame_bytes > 0xFFFFFFFFull - WAV_MAX_HEADER_BYTES)
        refusal = "too long for a WAV file; use --raw";
    if (refusal) {
        std::fprintf(stderr, "xmrender: %s\n", refusal);
        xmr_player_free(player);
        xmr_song_free(song);
        return 1;
    }

    // An explicit -o wins. "-" writes to standard output, which is flushed rather than closed at
    // the end.
    std::string out_name = output ? output : default_output(input, raw);
    const bool to_stdout = out_name == "-";
    FILE* out = to_stdout ? stdout : std::fopen(out_name.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "xmrender: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        xmr_player_free(player);
        xmr_song_free(song);
        return 1;
    }
#ifdef _WIN32
    // Binary mode stops the C runtime from turning newline bytes in the samples into CR LF.
    if (to_stdout) _setmode(_fileno(stdout), 0x8000 /* _O_BINARY */);
#endif
    // Blocks are 3.5 KB: written through a large buffer, a song costs a few
    // dozen system calls instead of one per block.
    static char out_buffer[1 << 20];
    // setvbuf must come before any write to out, so it comes before the header. The buffer is
    // static so it outlives out until the close below.
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    FILE* log = nullptr;
    if (log_name) {
        log = std::fopen(log_name, "w");
        if (!log) {
            std::fprintf(stderr, "xmrender: cannot write %s: %s\n", log_name, std::strerror(errno));
            // Standard output is left open; only a file opened here is closed.
            if (!to_stdout) std::fclose(out);
            xmr_player_free(player);
            xmr_song_free(song);
            return 1;
        }
    }

    bool ok = true;
    if (!raw) {
        uint8_t header[WAV_MAX_HEADER_BYTES];
        // For WAV output the uint32_t cast is exact, because the check above bounded total_frames.
        // The channel count is fixed at 2.
        const uint32_t bytes = wav_header(header, rate, 2, uint32_t(total_frames), float_samples);
        ok = std::fwrite(header, 1, bytes, out) == bytes;
    }
    // Progress lines rely on carriage returns, so they are shown only when standard error is a
    // terminal, not when it is redirected.
    const bool progress = isatty(fileno(stderr)) != 0;
    const std::clock_t started = std::clock();
    // Both buffers hold one block of stereo samples. No render call asks for more than block
    // frames, so the buffers always fit.
    std::vector<int16_t> pcm(size_t(block) * 2);
    std::vector<float> floats(size_t(block) * 2);
    uint64_t done = 0;
    for (uint64_t n = 0; ok && done < total_frames; ++n) {
        // Up to the end of the song's block, so each log line names a block.
        const uint64_t to_block_end = block - (start_frame + done) % block;
        const uint64_t frames = total_frames - done < to_block_end ? total_frames - done : to_block_end;
        if (float_samples) {
            xmr_player_render_float(player, floats.data(), int32_t(frames));
            // fwrite counts 8-byte frames, so its result is compared with frames, not bytes.
            ok = std::fwrite(floats.data(), 8, size_t(frames), out) == frames;
        } else {
            xmr_player_render(player, pcm.data(), int32_t(frames));
            ok = std::fwrite(pcm.data(), 4, size_t(frames), out) == frames;
        }
        done += frames;
        // The position is read after the chunk, so each line gives the song position and time at
        // the end of its block.
        if (log) {
            XmrPosition p;
            xmr_player_position(player, &p);
            std::fprintf(log, "%lld %d %d %d\n", (long long)p.block, p.order, p.row, p.time_ms);
        }
        // Every 50th chunk is about a second of audio at 44100, since 50 blocks are 44200 frames.
        // n counts chunks, including a short first one.
        if (progress && n % 50 == 0)
            std::fprintf(stderr, "\rxmrender: %3.0f %% (%.1f of %.1f s)", 100.0 * double(done) / double(total_frames),
                         double(done) / rate, double(total_frames) / rate);
    }
    // The player and song are freed before the files are closed; a write error is still reported
    // through ok below.
    xmr_player_free(player);
    const double cpu = double(std::clock() - started) / CLOCKS_PER_SEC;
    // Sixty spaces between carriage returns clear the progress line.
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    xmr_song_free(song);
    if (log && std::fclose(log) != 0) ok = false;
    // Buffered samples are written out at this flush or close, so a failure here is a write
    // failure like a failed fwrite.
    if (to_stdout ? std::fflush(out) != 0 : std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "xmrender: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        return 1;
    }
    // The CPU time covers only the render loop after the header, not loading. When no CPU time was
    // measured, the speed prints as 0.
    if (stats)
        std::fprintf(stderr, "xmrender: %.1f s of audio in %.3f s of CPU: %.0f s of audio per CPU second\n",
                     double(total_frames) / rate, cpu, cpu > 0 ? double(total_frames) / rate / cpu : 0.0);
    return 0;
}
