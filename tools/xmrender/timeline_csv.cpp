// xmrender --timeline: the song's row timeline written out as CSV.
#include "timeline_csv.h"

#include <vector>

bool write_timeline_csv(FILE* out, const Song* song, const XmrPlayerOptions* options) {
    // The first call, with no buffer, counts the rows, and the second fills them. Zero rows, or a
    // second count that differs, returns false.
    const int64_t count = xmr_song_timeline(song, options, nullptr, 0);
    std::vector<XmrRowTime> rows(static_cast<size_t>(count));
    if (count == 0 || xmr_song_timeline(song, options, rows.data(), count) != count) return false;
    // options must not be null here. time_ms is rounded down: frame 66150 at 44100 gives 1500.
    const int64_t rate = options->sample_rate ? options->sample_rate : XMR_SAMPLE_RATE;
    std::fputs("order,pattern,row,frame,time_ms,speed,bpm\n", out);
    for (const XmrRowTime& r : rows)
        std::fprintf(out, "%d,%d,%d,%lld,%lld,%d,%d\n", r.order, r.pattern, r.row, (long long)r.frame,
                     (long long)(r.frame * 1000 / rate), r.speed, r.bpm);
    return true;
}
