// Hears a module through a player context tick by tick: each side's
// loudness, the pitch and whether the sample started again, read from
// renders with made-up sample values. The sequencer tests call it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/xm_writer.h"
#include "xmring.h"

namespace xmtest {

struct SongDeleter {
    void operator()(Song* s) const { xmr_song_free(s); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

inline SongPtr load_song(const XmSong& def) {
    const std::vector<uint8_t> image = build(def);
    return SongPtr(xmr_load_memory(image.data(), image.size(), nullptr));
}

// The first `frames` frames a player of `effects` renders, in float (16-bit
// full scale 1.0); empty when the module does not load.
inline std::vector<float> render_float(const XmSong& def, int64_t frames,
                                       XmrEffects effects = XMR_EFFECTS_REDUCED) {
    SongPtr song = load_song(def);
    if (!song) return {};
    const XmrPlayerOptions options{effects, 0, {}, {}};
    XmrPlayer* player = xmr_player_create_with(song.get(), &options);
    std::vector<float> out(size_t(frames) * 2);
    xmr_player_render_float(player, out.data(), int32_t(frames));
    xmr_player_free(player);
    return out;
}

// The position after each of the first `blocks` blocks.
inline std::vector<XmrPosition> positions(const XmSong& def, int blocks,
                                          XmrEffects effects = XMR_EFFECTS_REDUCED) {
    SongPtr song = load_song(def);
    if (!song) return {};
    const XmrPlayerOptions options{effects, 0, {}, {}};
    XmrPlayer* player = xmr_player_create_with(song.get(), &options);
    std::vector<int16_t> pcm(XMR_BLOCK_FRAMES * 2);
    std::vector<XmrPosition> out;
    for (int b = 0; b < blocks; ++b) {
        xmr_player_render(player, pcm.data(), XMR_BLOCK_FRAMES);
        XmrPosition p;
        xmr_player_position(player, &p);
        out.push_back(p);
    }
    xmr_player_free(player);
    return out;
}

// Frames in a tick at a tempo: 2.5 / bpm seconds at 44100 Hz, rounded half up.
inline int32_t frames_per_tick(int32_t bpm) { return (2 * 110250 + bpm) / (2 * bpm); }

// A sample of the constant plays, at loudness L (up to 128 for volumes up to
// 64), L / 255 of its value on a side: 128 L. The ramp's value is 8 times the
// play position modulo 4096, so a sample whose loop starts and ends at
// multiples of 4096 frames shows its position modulo 4096.
constexpr int16_t LISTEN_CONSTANT = 32640;
constexpr int32_t LISTEN_RAMP_FRAMES = 4096;
constexpr int32_t LISTEN_RAMP_SLOPE = 8;
// A change of loudness ramps over this many frames (at 44100 Hz); a tick is
// read after it.
constexpr int32_t LISTEN_RAMP_LENGTH = 128;

// The module with every sample's values made by value(frame), 16-bit.
template <class Value>
XmSong with_sample_values(XmSong def, Value value) {
    for (XmInstrument& ins : def.instruments) {
        for (XmSample& s : ins.samples) {
            const uint32_t unit = (s.type & 16) ? 2 : 1;
            std::vector<int16_t> values(s.length / unit);
            for (size_t i = 0; i < values.size(); ++i) values[i] = value(i);
            XmSample again = sample16(values, uint8_t(s.type & 3), s.loop_start / unit, s.loop_length / unit);
            again.volume = s.volume;
            again.finetune = s.finetune;
            again.panning = s.panning;
            again.relative_note = s.relative_note;
            s = again;
        }
    }
    return def;
}

struct Heard {
    int32_t left = 0, right = 0;  // loudness on each side at the end of the tick
    int32_t hz = 0;               // frequency the sample plays at; 0 when silent
    bool restarted = false;       // the sample started from its beginning on this tick
};

// What the first `ticks` ticks of a module sound like. Every sample's values
// are replaced, its length, loop and settings kept (nothing the sequencer
// does depends on sample values), and the module rendered twice: with the
// constant, whose level at a tick's end is each side's loudness, and with
// the ramp, whose value after the tick's loudness ramp is the play position,
// from which the pitch follows and, against the tick's first frame, a
// restart. The module must keep its tempo, and one voice at a time may sound
// after a tick's loudness ramp (a retriggered note's old voice fades within
// it).
inline std::vector<Heard> listen(const XmSong& def, int ticks, XmrEffects effects = XMR_EFFECTS_REDUCED) {
    const int32_t tick = frames_per_tick(def.bpm);
    const int64_t frames = int64_t(ticks) * tick;
    const std::vector<float> level =
        render_float(with_sample_values(def, [](size_t) { return LISTEN_CONSTANT; }), frames, effects);
    const std::vector<float> ramp = render_float(
        with_sample_values(def, [](size_t i) {
            return int16_t(LISTEN_RAMP_SLOPE * int32_t(i % LISTEN_RAMP_FRAMES));
        }),
        frames, effects);
    std::vector<Heard> heard(static_cast<size_t>(ticks));
    if (level.empty() || ramp.empty()) return {};
    const double m = LISTEN_RAMP_FRAMES;
    for (int t = 0; t < ticks; ++t) {
        Heard& h = heard[size_t(t)];
        const int64_t start = int64_t(t) * tick, last = start + tick - 1;
        h.left = int32_t(std::lround(double(level[size_t(last) * 2]) * 32768.0 / 128.0));
        h.right = int32_t(std::lround(double(level[size_t(last) * 2 + 1]) * 32768.0 / 128.0));
        const int32_t gain = h.left + h.right;
        if (gain <= 0) continue;
        // The play position of each frame after the ramp, modulo 4096.
        auto position = [&](int64_t k) {
            const double sum = double(ramp[size_t(k) * 2]) + double(ramp[size_t(k) * 2 + 1]);
            return sum * 32768.0 * 255.0 / (double(gain) * LISTEN_RAMP_SLOPE);
        };
        const int64_t first = start + LISTEN_RAMP_LENGTH;
        std::vector<double> steps;
        for (int64_t k = first; k < last; ++k) steps.push_back(std::fmod(position(k + 1) - position(k) + m, m));
        if (steps.size() < 3) continue;
        std::vector<double> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double step_estimate = sorted[sorted.size() / 2];
        // Frames where the ramp is read between two of its values, not across
        // its jump back: the steps on both sides agree.
        auto regular = [&](size_t i) {
            return std::fabs(steps[i - 1] - step_estimate) < 0.01 && std::fabs(steps[i] - step_estimate) < 0.01;
        };
        size_t a = 1, b = steps.size() - 1;
        while (a < steps.size() && !regular(a)) ++a;
        while (b > a && !regular(b)) --b;
        if (b <= a) continue;
        const double moved = position(first + int64_t(b)) - position(first + int64_t(a));
        const double n = double(b - a);
        const double wraps = std::round((step_estimate * n - moved) / m);
        const double step = (moved + wraps * m) / n;
        h.hz = int32_t(std::lround(step * 44100.0));
        // A sample started at the tick's first frame has moved by as many steps.
        const double since_start = std::fmod(step * double(int64_t(a) + LISTEN_RAMP_LENGTH), m);
        double off = std::fabs(position(first + int64_t(a)) - since_start);
        off = std::min(off, m - off);
        h.restarted = off < 0.05;
    }
    return heard;
}

}  // namespace xmtest
