/*
 * Builds the file player's texts with snprintf into fixed stack buffers: time formats, the module
 * header, the controls summary, the key help and the status line. format_status combines
 * format_clock and a text from format_controls, then trims the line to the terminal width.
 */
#include "frontend/status_line.h"

#include <cstdio>

std::string format_minutes(int64_t ms) {
    if (ms < 0) ms = 0;
    // Fractions of a second are dropped: 125900 ms gives 125 s, shown as "2:05".
    const int64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
    return text;
}

std::string format_clock(int64_t ms) {
    if (ms < 0) ms = 0;
    char text[32];
    // Each field is cut from the same millisecond count: 61234 gives 1 minute, 61 % 60 = 1 second
    // and 6123 % 100 = 23 hundredths, so "01:01.23".
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", (long long)(ms / 60000),
                  (long long)(ms / 1000 % 60), (long long)(ms / 10 % 100));
    return text;
}

// The rate must not be zero. Multiplying before dividing keeps sub-second precision: 22050 frames
// at 44100 gives 500.
int64_t frames_to_ms(int64_t frames, int32_t rate) { return frames * 1000 / rate; }

std::string format_header(const char* file_name, const XmrSongInfo& info, int64_t pass_ms) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "File:        %s\n"
                  "Title:       %s\n"
                  "Tracker:     %s\n"
                  "Channels:    %d    Patterns: %d    Instruments: %d\n"
                  "Length:      %s (one pass)\n",
                  file_name, info.title, info.tracker, int(info.channels), int(info.patterns),
                  int(info.instruments), format_minutes(pass_ms).c_str());
    return text;
}

std::string format_controls(const PlayControls& controls) {
    std::string text;
    auto add = [&](const std::string& part) {
        if (!text.empty()) text += "  ";
        text += part;
    };
    if (controls.paused) add("paused");
    if (controls.muted) {
        std::string mute = "mute";
        // Bit c names channel c + 1, so a mask of 0b101 gives "mute 1 3".
        for (int32_t c = 0; c < XMR_MAX_CHANNELS; ++c)
            if (controls.muted >> c & 1) {
                mute += ' ';
                mute += std::to_string(c + 1);
            }
        add(mute);
    }
    if (controls.gain_db) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "gain %+d dB", int(controls.gain_db));
        add(gain);
    }
    return text;
}

std::string format_key_help() {
    return "Keys: space pause  Left/Right 5 s back/on  PgUp/PgDn previous/next order\n"
           "      1-9, 0 mute channel 1-10  + - gain  h these keys  q quit\n";
}

std::string format_status(const XmrSongInfo& info, const XmrPosition& position, int64_t pass_ms,
                          int32_t width, const char* note, const std::string& controls) {
    // A negative order is shown as the first one, and the mask keeps the index from 0 to 255.
    const int32_t order = position.order < 0 ? 0 : position.order & 255;
    const int32_t pattern = info.orders[order];
    char text[160];
    std::snprintf(text, sizeof text, "Order %3d/%-3d  Pattern %3d  Row %3d/%-3d  %s / %s", order + 1,
                  int(info.song_length), pattern, int(position.row), int(info.pattern_rows[pattern]),
                  format_clock(position.time_ms).c_str(), format_clock(pass_ms).c_str());
    std::string line = text;
    if (!controls.empty()) line += "  " + controls;
    if (note) {
        line += std::string("  ") + note;
        // If the note does not fit with the rest of the line, only the note is shown, and it is
        // cut to the width if still too long.
        if (width > 0 && int32_t(line.size()) > width) line = note;
        if (width > 0 && int32_t(line.size()) > width) line.resize(size_t(width));
        return line;
    }
    // The bar takes what is left of the width, when that is worth drawing.
    const int32_t bar = width - int32_t(line.size()) - 4;
    if (bar >= 10) {
        // The bar is filled in proportion to the time heard: 41230 of 185900 ms on a 26-wide bar
        // gives 1071980 / 185900, truncated to 5.
        int64_t filled = pass_ms > 0 ? int64_t(position.time_ms) * bar / pass_ms : 0;
        if (filled > bar) filled = bar;
        if (filled < 0) filled = 0;
        line += "  [" + std::string(size_t(filled), '#') + std::string(size_t(bar - filled), ' ') + "]";
    }
    // A width of zero or less means no limit.
    if (width > 0 && int32_t(line.size()) > width) line.resize(size_t(width));
    return line;
}
