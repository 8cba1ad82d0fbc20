// xmrender --start: its value read, and the player moved there.
#include "start_point.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// A whole number of at most 9 digits, no sign; *end is left after it.
bool whole(const char* text, const char** end, int32_t* out) {
    int64_t v = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && p - text < 9) v = v * 10 + (*p++ - '0');
    if (p == text || (*p >= '0' && *p <= '9')) return false;
    *end = p;
    *out = int32_t(v);
    return true;
}

// Seconds, unsigned, finite and below a limit; the whole text.
bool seconds_of(const char* text, double limit, double* out) {
    if (!(*text >= '0' && *text <= '9') && *text != '.') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !(v >= 0) || !(v < limit)) return false;
    *out = v;
    return true;
}

}  // namespace

bool parse_start(const char* text, StartPoint* start) {
    *start = StartPoint{};
    const char* p = nullptr;
    if (text[0] == 'o' || text[0] == 'O') {
        start->at_row = true;
        return whole(text + 1, &p, &start->order) && *p == ':' && whole(p + 1, &p, &start->row) && !*p;
    }
    int32_t minutes = 0;
    if (whole(text, &p, &minutes) && *p == ':') {
        double seconds = 0;
        if (!seconds_of(p + 1, 60, &seconds)) return false;
        start->seconds = minutes * 60.0 + seconds;
        return start->seconds <= 1e7;
    }
    return seconds_of(text, 1e7 + 1, &start->seconds);
}

bool seek_to_start(XmrPlayer* player, const StartPoint& start, int32_t rate) {
    if (start.at_row) return xmr_player_seek_position(player, start.order, start.row);
    return xmr_player_seek(player, std::llrint(start.seconds * rate));
}
