// xmrender: renders an XM module (or the built-in song) to a WAV file or raw
// PCM, without an audio device, exactly as the player would play it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "file_stream.h"
#include "wav_writer.h"
#include "xmring.h"

namespace {

constexpr uint32_t RATE = 44100;

const char* const HELP =
    "Usage: xmrender [FILE.xm] [-o OUT] [--seconds S | --blocks N] [--raw] [--log LOG]\n"
    "\n"
    "Renders an Extended Module to 16-bit stereo PCM at 44100 Hz, exactly as the\n"
    "xmring player plays it, but as fast as the machine allows and with no sound\n"
    "device. Without FILE it renders the song built into the player.\n"
    "\n"
    "  FILE.xm        the module to render (default: the built-in song)\n"
    "  -o OUT         output file; '-' writes to standard output\n"
    "                 (default: FILE with .wav or .raw, or xmring.wav)\n"
    "  --seconds S    length in seconds, may be fractional (default: 60)\n"
    "  --blocks N     length in whole blocks of 884 frames (about 20 ms each)\n"
    "  --raw          write bare PCM (little-endian, left sample first), no header\n"
    "  --log LOG      write one line per block to LOG: block, order, row, time in ms\n"
    "                 (the song position and time at the end of the block)\n"
    "  --stats        print the rendering speed on standard error when done\n"
    "  --help         show this text\n"
    "\n"
    "The song never ends by itself: it continues from its restart position, so\n"
    "any length can be rendered. A progress line is shown on standard error when\n"
    "it is a terminal. Exit code 0 on success, 1 on any error, 2 on bad usage.\n";

int usage_error(const char* message) {
    std::fprintf(stderr, "xmrender: %s\nTry 'xmrender --help'.\n", message);
    return 2;
}

bool parse_number(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno || end == text || *end || !(v >= 0) || v > 1e7) return false;
    *out = v;
    return true;
}

std::string default_output(const char* input, bool raw) {
    const char* ext = raw ? ".raw" : ".wav";
    if (!input) return std::string("xmring") + ext;
    std::string name = input;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name + ext;
}

}  // namespace

int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* log_name = nullptr;
    bool raw = false, stats = false, have_seconds = false, have_blocks = false;
    double seconds = 60, blocks_arg = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char* opt) -> const char* {
            if (i + 1 >= argc) {
                usage_error((std::string("missing value after ") + opt).c_str());
                return nullptr;
            }
            return argv[++i];
        };
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(HELP, stdout);
            return 0;
        } else if (!std::strcmp(a, "-o")) {
            if (!(output = value(a))) return 2;
        } else if (!std::strcmp(a, "--log")) {
            if (!(log_name = value(a))) return 2;
        } else if (!std::strcmp(a, "--raw")) {
            raw = true;
        } else if (!std::strcmp(a, "--stats")) {
            stats = true;
        } else if (!std::strcmp(a, "--seconds")) {
            const char* v = value(a);
            if (!v) return 2;
            if (!parse_number(v, &seconds)) return usage_error("--seconds needs a number of seconds");
            have_seconds = true;
        } else if (!std::strcmp(a, "--blocks")) {
            const char* v = value(a);
            if (!v) return 2;
            if (!parse_number(v, &blocks_arg) || blocks_arg != std::floor(blocks_arg))
                return usage_error("--blocks needs a whole number of blocks");
            have_blocks = true;
        } else if (a[0] == '-' && a[1]) {
            return usage_error((std::string("unknown option ") + a).c_str());
        } else if (!input) {
            input = a;
        } else {
            return usage_error("only one input file can be rendered at a time");
        }
    }
    if (have_seconds && have_blocks) return usage_error("give --seconds or --blocks, not both");

    if (input) {
        stream_set_callbacks(file_stream_open, file_stream_close, file_stream_read,
                             file_stream_seek, file_stream_tell);
        if (FILE* probe = std::fopen(input, "rb")) {
            std::fclose(probe);
        } else {
            std::fprintf(stderr, "xmrender: cannot open %s: %s\n", input, std::strerror(errno));
            return 1;
        }
    } else {
        stream_set_callbacks(memstream_open, memstream_close, memstream_read, memstream_seek,
                             memstream_tell);
    }
    Song* song = song_load(input ? input : "x", nullptr);
    if (!song) {
        std::fprintf(stderr, "xmrender: cannot load %s: not a playable XM module\n",
                     input ? input : "the built-in song");
        return 1;
    }

    std::string out_name = output ? output : default_output(input, raw);
    const bool to_stdout = out_name == "-";
    FILE* out = to_stdout ? stdout : std::fopen(out_name.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "xmrender: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        song_free(song);
        return 1;
    }
#ifdef _WIN32
    if (to_stdout) _setmode(_fileno(stdout), 0x8000 /* _O_BINARY */);
#endif
    FILE* log = nullptr;
    if (log_name) {
        log = std::fopen(log_name, "w");
        if (!log) {
            std::fprintf(stderr, "xmrender: cannot write %s: %s\n", log_name, std::strerror(errno));
            if (!to_stdout) std::fclose(out);
            song_free(song);
            return 1;
        }
    }

    song_render_start(song);
    const uint32_t block = uint32_t(song_render_block_frames());
    const uint64_t total_frames =
        have_blocks ? uint64_t(blocks_arg) * block : uint64_t(std::llrint(seconds * RATE));
    // A WAV file counts its data in 32 bits.
    if (!raw && total_frames * 4 > 0xFFFFFFFFull - WAV_HEADER_BYTES) {
        std::fprintf(stderr, "xmrender: too long for a WAV file; use --raw\n");
        song_free(song);
        return 1;
    }
    bool ok = true;
    if (!raw) {
        uint8_t header[WAV_HEADER_BYTES];
        wav_header(header, RATE, 2, uint32_t(total_frames));
        ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    }
    const bool progress = isatty(fileno(stderr)) != 0;
    const std::clock_t started = std::clock();
    uint64_t done = 0;
    for (uint64_t n = 0; ok && done < total_frames; ++n) {
        BlockInfo info;
        const int16_t* pcm = song_render_block(song, &info);
        uint64_t frames = total_frames - done < block ? total_frames - done : block;
        ok = std::fwrite(pcm, 4, size_t(frames), out) == frames;
        done += frames;
        if (log) std::fprintf(log, "%llu %d %d %d\n", (unsigned long long)n, info.order, info.row, info.time_ms);
        if (progress && n % 50 == 0)
            std::fprintf(stderr, "\rxmrender: %.1f of %.1f s", double(done) / RATE, double(total_frames) / RATE);
    }
    const double cpu = double(std::clock() - started) / CLOCKS_PER_SEC;
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    song_free(song);
    if (log && std::fclose(log) != 0) ok = false;
    if (to_stdout ? std::fflush(out) != 0 : std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "xmrender: cannot write %s: %s\n", out_name.c_str(), std::strerror(errno));
        return 1;
    }
    if (stats)
        std::fprintf(stderr, "xmrender: %.1f s of audio in %.3f s of CPU: %.0f s of audio per CPU second\n",
                     double(total_frames) / RATE, cpu, cpu > 0 ? double(total_frames) / RATE / cpu : 0.0);
    return 0;
}
