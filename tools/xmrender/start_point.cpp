// xmrender --start: its value read, and the player moved there.
#include "start_point.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

// ORDER:ROW is two whole numbers; a time is seconds ("90", "12.5", "12.5s")
// or minutes and seconds ("1m30s", "1m2.5s").
bool parse_start(const char* text, StartPoint* start) {
    *start = StartPoint{};
    const char* p = nullptr;
    int32_t first = 0;
    if (whole(text, &p, &first) && *p == ':') {
        start->at_row = true;
        start->order = first;
        return whole(p + 1, &p, &start->row) && !*p;
    }
    // The time without its closing "s", in a copy short enough for any
    // number a person would write.
    char time[32];
    size_t n = std::strlen(text);
    if (n > 0 && (text[n - 1] == 's' || text[n - 1] == 'S')) n -= 1;
    if (n == 0 || n >= sizeof time) return false;
    std::memcpy(time, text, n);
    time[n] = 0;
    const char* m = std::strpbrk(time, "mM");
    if (!m) return seconds_of(time, 1e7 + 1, &start->seconds);
    if (!whole(time, &p, &first) || p != m) return false;
    double seconds = 0;
    if (m[1] && !seconds_of(m + 1, 60, &seconds)) return false;
    start->seconds = first * 60.0 + seconds;
    return start->seconds <= 1e7;
}

bool seek_to_start(XmrPlayer* player, const StartPoint& start, int32_t rate) {
    if (start.at_row) return xmr_player_seek_position(player, start.order, start.row);
    return xmr_player_seek(player, std::llrint(start.seconds * rate));
}
