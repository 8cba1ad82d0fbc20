/*
 * Prints a module's facts as aligned "Label: value" lines. The song info is fetched once into an
 * XmrSongInfo, and each line then formats one of its fields. Small helpers turn the format
 * version, frame counts and effect numbers into text. Durations use the options' sample rate, or
 * XMR_SAMPLE_RATE without one. The closing list of effects not played comes from the info's
 * per-effect cell counts, named from the S3M table for S3M songs and from the other table
 * otherwise.
 */
#include "module_info.h"

#include <cstdint>
#include <string>

namespace {

// What each effect does, for the ones a tracker shows as a digit or letter.
const char* effect_name(int effect) {
    // Numbers with no case here, such as 0x3 or 0x4, fall to "unknown effect"; print_module_info
    // asks only about effects whose ignored count is nonzero.
    switch (effect) {
        case 0x1: return "portamento up";
        case 0x2: return "portamento down";
        case 0x6: return "vibrato and volume slide";
        case 0x7: return "tremolo";
        case 0x8: return "set panning";
        case 0x9: return "sample offset";
        case 0xB: return "position jump";
        case 0xC: return "set volume";
        case 0xD: return "pattern break";
        case 0xE: return "extended commands";
        case 0x10: return "set global volume";
        case 0x11: return "global volume slide";
        case 0x14: return "key off (its tick)";
        case 0x15: return "set envelope position";
        case 0x19: return "panning slide";
        case 0x1B: return "multi retrig note";
        case 0x1D: return "tremor";
        case 0x21: return "extra fine portamento";
        default: return "unknown effect";
    }
}

// The effect as the format's tracker names it: XM and MOD show 0-9, then
// A-Z; S3M keeps its commands' letters, A for 1.
std::string effect_label(int effect, XmrFormat format) {
    // S3M numbers 1 to 26 map straight to letters: 1 gives "A", 19 gives "S" and 26 gives "Z". Any
    // other S3M number falls through to the digit and letter rules below.
    if (format == XMR_FORMAT_S3M && effect >= 1 && effect <= 26) return std::string(1, char('A' + effect - 1));
    if (effect < 10) return std::string(1, char('0' + effect));
    // Numbers from 10 become letters from A: 0x14 (20) gives "K" and 0x21 (33) gives "X". From 36
    // on there is no letter, so the number prints as hex, such as "0x24".
    if (effect < 36) return std::string(1, char('A' + effect - 10));
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", effect);
    return text;
}

// The S3M commands a song may hold that are not played.
const char* s3m_effect_name(int effect) {
    // Only the S3M commands listed here get a name; any other S3M number prints "unknown command".
    switch (effect) {
        case 19: return "special commands";
        case 24: return "surround panning";
        case 25: return "panbrello";
        case 26: return "MIDI macro";
        default: return "unknown command";
    }
}

std::string duration(int64_t frames, int64_t rate) {
    // The milliseconds are rounded down before they are split, and the minutes are not capped. For
    // example, 88200 frames at 44100 give 2000 ms, printed as "0:02.000 (88200 frames)". rate must
    // not be zero.
    const int64_t ms = frames * 1000 / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld (%lld frames)", (long long)(ms / 60000),
                  (long long)(ms / 1000 % 60), (long long)(ms % 1000), (long long)frames);
    return text;
}

// The format version and what it says of the file's origin.
std::string format_text(const XmrSongInfo& info) {
    if (info.format == XMR_FORMAT_MOD) return "MOD, played as ProTracker plays it";
    if (info.format == XMR_FORMAT_S3M) return "S3M, played as Scream Tracker 3 plays it";
    char text[128];
    // The high byte is the major number and the low byte the minor, printed as two hex digits:
    // 0x0104 reads "XM 1.04".
    const unsigned v = info.format_version;
    // Any version other than 0x0102, 0x0103 and 0x0104 gets the third text, and its number is
    // still printed.
    const char* layout = v == 0x0104   ? "as FastTracker 2.0x and later trackers save it"
                         : v == 0x0102 || v == 0x0103 ? "an older FastTracker 2 layout"
                                                      : "an unknown version, read as 1.04";
    // The extension note is appended only when extension_chunks is nonzero. Even with a two-byte
    // version of 0xFFFF, the longest line stays well inside the 128-byte buffer.
    std::snprintf(text, sizeof text, "XM %u.%02x, %s%s", v >> 8, v & 0xFF, layout,
                  info.extension_chunks ? "; OpenMPT extension chunks" : "");
    return text;
}

}  // namespace

void print_module_info(FILE* out, const char* name, const Song* song, const XmrPlayerOptions* options) {
    static XmrSongInfo info;
    // Every line below reads this one fill. options may be null, and the later checks test it
    // before reading effects or sample_rate.
    xmr_song_info_with(song, options, &info);
    std::fprintf(out, "File:         %s\n", name);
    std::fprintf(out, "Title:        %s\n", info.title);
    std::fprintf(out, "Tracker:      %s\n", info.tracker);
    std::fprintf(out, "Format:       %s\n", format_text(info).c_str());
    std::fprintf(out, "Channels:     %d\n", int(info.channels));
    std::fprintf(out, "Patterns:     %d\n", int(info.patterns));
    // The adlib_instruments count joins the instruments line only when it is nonzero. The samples
    // line follows the same pattern with unreachable_samples.
    if (info.adlib_instruments == 0) std::fprintf(out, "Instruments:  %d\n", int(info.instruments));
    else
        std::fprintf(out, "Instruments:  %d (%d for the AdLib FM chip, left silent)\n", int(info.instruments),
                     int(info.adlib_instruments));
    if (info.unreachable_samples == 0) std::fprintf(out, "Samples:      %d\n", int(info.samples));
    else
        std::fprintf(out, "Samples:      %d (%d that no note of their instrument plays)\n", int(info.samples),
                     int(info.unreachable_samples));
    std::fprintf(out, "Speed:        %d ticks per row\n", int(info.speed));
    std::fprintf(out, "Tempo:        %d BPM\n", int(info.bpm));
    // Only XM reports a frequency table, so MOD and S3M skip this line.
    if (info.format == XMR_FORMAT_XM)
        std::fprintf(out, "Frequencies:  %s\n", info.linear_frequencies ? "linear table" : "Amiga table");
    std::fprintf(out, "Orders:       %d, restart at %d\n", int(info.song_length), int(info.restart_position));
    // Only an XM song plays the reduced set; the others' rules are in the complete one.
    const bool reduced = options && options->effects == XMR_EFFECTS_REDUCED && info.format == XMR_FORMAT_XM;
    std::fprintf(out, "Effects:      %s\n", reduced ? "reduced set" : "complete set");
    // A null options or a zero sample_rate means the player's default rate, so the times below
    // match the frame counts the player gives at that rate.
    const int64_t rate = options && options->sample_rate ? options->sample_rate : XMR_SAMPLE_RATE;
    std::fprintf(out, "One pass:     %s\n", duration(xmr_song_pass_frames_with(song, options), rate).c_str());
    std::fprintf(out, "Each loop:    %s\n", duration(xmr_song_loop_frames_with(song, options), rate).c_str());
    bool any = false;
    // All 256 effect numbers are checked. The heading prints before the first nonzero count, so a
    // song with nothing ignored gets only the line after the loop.
    for (int e = 0; e < 256; ++e) {
        if (info.ignored_effects[e] == 0) continue;
        if (!any) std::fprintf(out, "Not played (effect: cells):\n");
        any = true;
        std::fprintf(out, "  %-4s %-26s %u\n", effect_label(e, info.format).c_str(),
                     info.format == XMR_FORMAT_S3M ? s3m_effect_name(e) : effect_name(e),
                     unsigned(info.ignored_effects[e]));
    }
    if (!any) std::fprintf(out, "Not played:   nothing: every effect in the file is played\n");
}
