// The texts the file player shows: the header of facts about the module and
// the status line of the position being heard. Plain formatting, so the
// program and its tests share it.
#pragma once
#include <cstdint>
#include <string>

#include "xmring.h"

// m:ss of a number of milliseconds (minutes unbounded).
std::string format_minutes(int64_t ms);
// mm:ss.cc, hundredths truncated.
std::string format_clock(int64_t ms);
// Milliseconds of a number of frames at a rate, truncated.
int64_t frames_to_ms(int64_t frames, int32_t rate);

// The lines printed before playing, each ended by a line feed.
std::string format_header(const char* file_name, const XmrSongInfo& info, int64_t pass_ms);
// What the keys have changed.
struct PlayControls {
    bool paused;
    uint64_t muted;   // bit c: channel c + 1 (up to XMR_MAX_CHANNELS)
    int32_t gain_db;
};
// The controls that differ from playing as the file plays: "paused",
// "mute 1 3 10" and "gain +3 dB", two spaces apart; empty when none does.
std::string format_controls(const PlayControls& controls);

// One line of at most `width` characters, without a line end:
// "Order  3/12  Pattern  7  Row 12/64  00:41.23 / 03:05.90  [######    ]",
// with the controls (format_controls) before the bar. A note (such as a
// lost device) takes the bar's place, or the whole line where both do not
// fit.
std::string format_status(const XmrSongInfo& info, const XmrPosition& position, int64_t pass_ms,
                          int32_t width, const char* note = nullptr, const std::string& controls = "");

// The keys, a few lines each ended by a line feed.
std::string format_key_help();
