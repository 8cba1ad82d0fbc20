// The frames the file player's keys seek to, and where each order starts.
#include "frontend/navigation.h"

std::vector<int64_t> order_start_frames(const Song* song, const XmrPlayerOptions& options) {
    XmrSongInfo info;
    xmr_song_info_with(song, &options, &info);
    std::vector<int64_t> starts(size_t(info.song_length > 0 ? info.song_length : 0), -1);
    std::vector<XmrRowTime> rows(size_t(xmr_song_timeline(song, &options, nullptr, 0)));
    xmr_song_timeline(song, &options, rows.data(), int64_t(rows.size()));
    for (const XmrRowTime& row : rows)
        if (row.order >= 0 && size_t(row.order) < starts.size() && starts[size_t(row.order)] < 0)
            starts[size_t(row.order)] = row.frame;
    return starts;
}

namespace {

// A frame of the first pass in the pass being heard: played for ever, each
// pass after the first plays the frames from where the song loops to the
// end of the first again.
int64_t in_pass_heard(int64_t frame, int64_t heard_frame, const SongSpan& span) {
    if (!span.loop || span.loop_frames <= 0 || heard_frame < span.pass_frames) return frame;
    const int64_t pass = 1 + (heard_frame - span.pass_frames) / span.loop_frames;
    const int64_t loop_start = span.pass_frames - span.loop_frames;
    return frame >= loop_start ? frame + pass * span.loop_frames : frame;
}

}  // namespace

int64_t navigation_target(KeyAction key, int64_t heard_frame, int32_t heard_order, const SongSpan& span) {
    const int64_t step = int64_t(span.rate) * 5;
    const int32_t orders = int32_t(span.order_starts.size());
    switch (key) {
        case KEY_BACK: return heard_frame > step ? heard_frame - step : 0;
        case KEY_FORWARD: {
            const int64_t to = heard_frame + step;
            return !span.loop && to > span.pass_frames ? span.pass_frames : to;
        }
        case KEY_NEXT_ORDER:
            for (int32_t k = heard_order + 1; k < orders; ++k)
                if (span.order_starts[size_t(k)] >= 0)
                    return in_pass_heard(span.order_starts[size_t(k)], heard_frame, span);
            // After the last order: the end of the pass, or the next pass.
            return in_pass_heard(span.pass_frames, heard_frame, span);
        case KEY_PREVIOUS_ORDER:
            for (int32_t k = (heard_order < orders ? heard_order : orders) - 1; k >= 0; --k)
                if (span.order_starts[size_t(k)] >= 0)
                    return in_pass_heard(span.order_starts[size_t(k)], heard_frame, span);
            return in_pass_heard(0, heard_frame, span);
        default: return -1;
    }
}
