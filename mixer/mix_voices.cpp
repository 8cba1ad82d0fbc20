// mix_voices and its chunk driver: for each voice, the distance to the next
// loop or sample end and the ramp state decide how many frames can be mixed
// without a test; a kernel (mix_kernels.h) mixes them and the driver handles
// the event. Called by block filling between two sequencer ticks.
#include "base/rounding.h"
#include "mixer/mix_kernels.h"
#include "mixer/mix_path.h"
#include "mixer/mix_position.h"
#include "mixer/voice.h"
#include "song/song.h"

namespace {

// An end at least 2^24 frames away is not looked at in this chunk.
constexpr uint64_t FAR_FRAMES = uint64_t(1) << 24;

// Rounds to single precision and keeps it rounded: GCC's SLP vectoriser may
// otherwise pack a left/right pair into one double multiply and drop the
// rounding of both.
inline float stored_float(double value) {
    float f = float(value);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(f));
#elif defined(__GNUC__) && defined(__aarch64__)
    asm("" : "+w"(f));
#else
    volatile float kept = f;
    f = kept;
#endif
    return f;
}

struct ChunkGains {
    bool ramp;
    float const_left, const_right;
    double gain_left, gain_right;  // ramp gains of the chunk's first frame
    double step_left, step_right;
};

// The frames a voice can hear: those whose reads (i + first .. i + last,
// MIX_REACH of the interpolation) touch the sample's frames 0..length (frame
// length may be the guard frame after a loop), that is i from -last to
// length - first. Everything else in the storage reads 0: the padding before
// frame 0, and from length + 1 on the zeros the loader leaves after the data
// and the padding after them. A frame outside reads only zeros and adds +-0,
// which leaves a buffer that started at +0.0 exactly as it is, so it is not
// read at all. The widest reads of a frame inside, the sinc's, run from
// frame -7 to frame length + 7, the last of the 8 frames the storage keeps
// after the data; the vector kernels, whose loads run up to 32 frames beyond
// the first read, stay well inside the padding.
struct Window {
    int64_t lo, hi;
};

Window audible_window(const Sample* s, int32_t method) {
    const MixReach reach = MIX_REACH[method];
    int64_t hi = int64_t(s->length) - reach.first;
    if (hi > INT32_MAX - 1) hi = INT32_MAX - 1;
    return {-int64_t(reach.last), hi};
}

void run_kernel(const MixKernels& kern, int32_t method, const MixSpan& span, const ChunkGains& g,
                double gain_left, double gain_right) {
    if (g.ramp)
        kern.mix_ramp[method](span, gain_left, gain_right, g.step_left, g.step_right);
    else
        kern.mix_const[method](span, g.const_left, g.const_right);
}

// What holds for a voice through one call: its sample, its loop and its step.
struct VoiceCourse {
    const Sample* sample;
    uint32_t loop_start, loop_end;
    bool loopable;
    uint64_t step;        // 32.32, any size: a step past a loop's length wraps in it
    uint64_t step_units;  // in 2^-24 frame, at least 1: what the end count divides by
};

VoiceCourse course_of(const Voice* v) {
    const Sample* s = v->sample;
    VoiceCourse c;
    c.sample = s;
    c.loop_start = s->loop_start;
    c.loop_end = s->loop_start + s->loop_length;
    // A loop without frames (or running past 2^32) has nothing to repeat:
    // wrapping or reflecting in it would never end.
    c.loopable = s->loop_length != 0 && c.loop_end > c.loop_start;
    c.step = (uint64_t(v->step_int) << 32) | v->step_frac;
    // The end count works in units of 2^-24 frame. A step below one unit
    // (never made by the sequencer) counts as one, so its end comes early.
    c.step_units = c.step >> 8;
    if (c.step_units == 0) c.step_units = 1;
    return c;
}

// The frames a voice plays from where it stands before its next end (the
// loop end or, beyond it, the sample's; backward, the loop start), at most
// frames_left of them.
struct Chunk {
    uint64_t pos;
    bool backward;
    int32_t count;
    bool end;  // the voice meets its end after count frames
};

Chunk chunk_to_end(const VoiceCourse& c, const Voice* v, int32_t frames_left) {
    Chunk chunk;
    chunk.pos = mix_position(v->pos_int, v->pos_frac);
    chunk.backward = v->direction != VOICE_FORWARD;
    chunk.count = frames_left;
    chunk.end = false;
    uint64_t distance;
    if (!chunk.backward) {
        const uint32_t end_frame = v->pos_int > int32_t(c.loop_end) ? c.sample->length : c.loop_end;
        distance = (uint64_t(end_frame - uint32_t(v->pos_int)) << 32) - v->pos_frac;
    } else {
        distance = chunk.pos - (uint64_t(c.loop_start) << 32);
    }
    if (int64_t(distance) < 0) {
        // Already past the end: the rounded count can be one frame longer
        // than the exact one, and a call or ramp that stops after the
        // exact count leaves the voice there. Its distance would never be
        // ahead again, so the end is handled now, before any frame. An end
        // ahead is never 2^31 frames away (samples are at most 2^28), so
        // the sign tells the two apart.
        chunk.count = 0;
        chunk.end = true;
    } else if ((distance >> 32) < FAR_FRAMES) {
        const uint64_t d = distance >> 8;
        const uint64_t n = d / c.step_units + (d % c.step_units != 0);
        if (n <= uint64_t(frames_left)) {
            chunk.count = int32_t(n);
            chunk.end = true;
        }
    }
    return chunk;
}

// The position after the frames of a chunk.
uint64_t advance(const MixKernels& kern, const VoiceCourse& c, const Chunk& chunk) {
    const uint64_t frames = uint64_t(chunk.count);
    if (kern.literal) return mix_advance_literal(chunk.pos, c.step, chunk.backward, frames);
    return mix_advance(chunk.pos, c.step, chunk.backward, frames);
}

// Frames from read position p to the audible window's edge: from inside,
// up to the last frame whose reads stay inside; from outside, up to the
// first that reads inside. speed is the distance between reads.
uint64_t stretch_frames(uint64_t p, bool inside, uint64_t speed, bool backward, const Window& w) {
    if (inside) {
        const int64_t signed_pos = int64_t(p);
        if (!backward) {
            const uint64_t room = uint64_t(((w.hi + 1) << 32) - signed_pos);
            return (room - 1) / speed + 1;
        }
        const uint64_t room = uint64_t(signed_pos - (w.lo << 32));
        return room / speed + 1;
    }
    const uint64_t distance = backward ? p - ((uint64_t(w.hi) << 32) | 0xffffffffu)
                                       : (uint64_t(w.lo) << 32) - p;
    return distance / speed + (distance % speed != 0);
}

// Adds the frames of one chunk from out on. Frames outside the audible
// window are only stepped over. Ordinary chunks lie inside and make a single
// stretch, through the same loop as the rest, so one path serves every chunk
// at the cost of one division. The others: the last frame of a chunk whose
// rounded end count is one frame long, at a step of a frame or more, beyond
// the data or before frame 0; a position thrown up to a loop length before
// the loop by the early ends of a step below 2^-24 frame; an end passed
// inside one chunk of a call so long (65536 frames at a step of 256, fewer
// at larger ones) that the end was 2^24 frames away at its start. The first
// stay inside the padding, but the vector kernels' loads run further; the
// other two can run anywhere. Splitting at the window keeps every load inside the storage.
void mix_chunk(const MixKernels& kern, int32_t method, const VoiceCourse& c, const Chunk& chunk,
               float* out, const ChunkGains& g) {
    const Sample* s = c.sample;
    if (chunk.count <= 0 || s->data == nullptr) return;
    // A voice at gain 0 adds y * 0 = +-0, which leaves a buffer that started
    // at +0.0 bit for bit as it is.
    if (!g.ramp && g.const_left == 0.0f && g.const_right == 0.0f && !kern.literal) return;

    MixSpan span;
    span.data = s->data;
    span.delta = mix_read_delta(c.step, chunk.backward);
    span.step = c.step;
    span.backward = chunk.backward;
    const Window w = audible_window(s, method);
    // Positions wrap modulo 2^64 like the voice's own.
    const uint64_t speed = chunk.backward ? uint64_t(0) - span.delta : span.delta;
    uint64_t p = chunk.pos & ~uint64_t(1);
    double gain_left = g.gain_left, gain_right = g.gain_right;
    int32_t k = 0;
    while (k < chunk.count) {
        const int64_t index = int32_t(p >> 32);
        const bool inside = index >= w.lo && index <= w.hi;
        // A voice that stands still stays on its side of the edge.
        uint64_t run = uint64_t(chunk.count - k);
        if (speed != 0) {
            const uint64_t to_edge = stretch_frames(p, inside, speed, chunk.backward, w);
            if (to_edge < run) run = to_edge;
        }
        if (inside) {
            span.pos = p;
            span.out = out + 2 * int64_t(k);
            span.frames = int32_t(run);
            if (!kern.literal) {
                // At k = 0 the chunk's own gains: k * step is +-0, and a gain
                // made from an integer loudness is never -0.0.
                gain_left = g.gain_left + double(k) * g.step_left;
                gain_right = g.gain_right + double(k) * g.step_right;
            }
            run_kernel(kern, method, span, g, gain_left, gain_right);
        }
        if (kern.literal) {
            for (uint64_t j = 0; j < run; ++j) {
                gain_left += g.step_left;
                gain_right += g.step_right;
            }
        }
        p += run * span.delta;
        k += int32_t(run);
    }
}

void store_position(Voice* v, uint64_t pos) {
    v->pos_int = int32_t(uint32_t(pos >> 32));
    v->pos_frac = uint32_t(pos);
}

// The volume ramp a chunk runs under: the frames it has left (0 for none)
// and its steps. A running ramp goes on while the targets stay; any change
// of a target starts a full ramp from wherever the gains stand.
struct Ramp {
    int32_t frames;
    float step_left, step_right;
};

Ramp ramp_for_chunk(const VoiceTable* table, Voice* v) {
    if (v->ramp_frames != 0 && v->left_target == v->seen_left && v->right_target == v->seen_right)
        return {v->ramp_frames, v->ramp_step_left, v->ramp_step_right};
    v->seen_left = v->left_target;
    v->seen_right = v->right_target;
    const int32_t d_left = v->left_target - v->cur_left / 256;
    const int32_t d_right = v->right_target - v->cur_right / 256;
    // A side without a change gets the step +0.0 from the product itself
    // (the reciprocal is positive), as a test would give it.
    Ramp ramp;
    ramp.step_left = stored_float(double(d_left) * double(v->gain_unit) *
                                  double(table->ramp_reciprocal));
    ramp.step_right = stored_float(double(d_right) * double(v->gain_unit) *
                                   double(table->ramp_reciprocal));
    ramp.frames = d_left != 0 || d_right != 0 ? table->ramp_samples : 0;
    if (ramp.frames != 0) {
        v->ramp_step_left = ramp.step_left;
        v->ramp_step_right = ramp.step_right;
    }
    return ramp;
}

ChunkGains chunk_gains(const Voice* v, const Ramp& ramp) {
    ChunkGains g{};
    g.ramp = ramp.frames != 0;
    if (g.ramp) {
        g.gain_left = stored_float(double(v->cur_left) * 0x1p-8 * double(v->gain_unit));
        g.gain_right = stored_float(double(v->cur_right) * 0x1p-8 * double(v->gain_unit));
        g.step_left = ramp.step_left;
        g.step_right = ramp.step_right;
    } else {
        g.const_left = stored_float(double(v->left_target) * double(v->gain_unit));
        g.const_right = stored_float(double(v->right_target) * double(v->gain_unit));
    }
    return g;
}

// Gain reached after count frames of a ramp: the one a next frame would use.
double ramp_gain_after(const MixKernels& kern, double gain, double step, int32_t count) {
    if (!kern.literal) return gain + double(count) * step;
    for (int32_t k = 0; k < count; ++k) gain += step;
    return gain;
}

// After count frames of a ramp: the loudness reached, kept in 1/256 units,
// and at the ramp's end the targets exactly.
void advance_ramp(const MixKernels& kern, Voice* v, const ChunkGains& g, int32_t ramp_frames,
                  int32_t count) {
    const double left = ramp_gain_after(kern, g.gain_left, g.step_left, count);
    const double right = ramp_gain_after(kern, g.gain_right, g.step_right, count);
    v->cur_left = int32_t(round_to_int(left * double(v->units_per_gain) * 256.0));
    v->cur_right = int32_t(round_to_int(right * double(v->units_per_gain) * 256.0));
    v->ramp_frames = ramp_frames - count;
    if (v->ramp_frames == 0) {
        v->ramp_step_left = 0.0f;
        v->ramp_step_right = 0.0f;
        v->cur_left = v->left_target * 256;
        v->cur_right = v->right_target * 256;
    }
}

// A voice at its end, at position after: a forward loop wraps it, a
// ping-pong loop reflects it, and without a loop it stops. False when it
// stopped.
bool meet_end(const VoiceCourse& c, Voice* v, uint64_t after, bool backward) {
    const Sample* s = c.sample;
    if (s->loop_mode == LOOP_FORWARD && c.loopable) {
        int64_t p = int64_t(int32_t(uint32_t(after >> 32))) - s->loop_length;
        if (p >= int64_t(c.loop_end)) p -= ((p - c.loop_end) / s->loop_length + 1) * s->loop_length;
        v->pos_int = int32_t(p);
        v->pos_frac = uint32_t(after);
        return true;
    }
    if (s->loop_mode == LOOP_PINGPONG && c.loopable) {
        // Reflecting P at a boundary B gives 2B - P - 2^-32, so a voice
        // that lands exactly on the loop end goes on from just below it.
        // Reflecting at one end and then at the other moves it by two loop
        // lengths, a round, exactly: only how far it lies past the end
        // within a round counts. Less than a loop length (or just short of
        // the end, by the rounded count) turns it once; more goes on past
        // the other end and turns it there.
        const uint64_t start = uint64_t(c.loop_start) << 32, end = uint64_t(c.loop_end) << 32;
        const uint64_t length = uint64_t(s->loop_length) << 32;
        uint64_t past = backward ? start - 1 - after : after - end;
        if (int64_t(past) > 0) past %= 2 * length;
        const bool turn = int64_t(past) < int64_t(length);
        if (!turn) past -= length;
        const bool forward = backward == turn;
        after = forward ? start + past : end - 1 - past;
        v->direction = forward ? VOICE_FORWARD : VOICE_BACKWARD;
        store_position(v, after);
        return true;
    }
    v->sample = nullptr;
    v->pos_int = 0;
    v->pos_frac = 0;
    return false;
}

// Mixes one voice chunk by chunk: each runs to the voice's next end, the end
// of its ramp or the end of the call, whichever comes first. Without out the
// voice only moves on, through the same chunks, so it ends exactly where
// mixing would have left it.
void mix_voice(const MixKernels& kern, int32_t method, const VoiceTable* table, Voice* v,
               float* out, int32_t frames) {
    const VoiceCourse course = course_of(v);
    int32_t done = 0;
    for (;;) {
        Chunk chunk = chunk_to_end(course, v, frames - done);
        const Ramp ramp = ramp_for_chunk(table, v);
        // A ramp that ends first cuts the chunk there, short of the end.
        const bool cut = ramp.frames > 0 && chunk.count > ramp.frames;
        if (cut) chunk.count = ramp.frames;

        const ChunkGains g = chunk_gains(v, ramp);
        if (out) mix_chunk(kern, method, course, chunk, out + 2 * int64_t(done), g);
        const uint64_t after = advance(kern, course, chunk);
        done += chunk.count;
        if (ramp.frames != 0) advance_ramp(kern, v, g, ramp.frames, chunk.count);

        if (cut) {
            // The rest of the chunk plays at the targets.
            store_position(v, after);
            continue;
        }
        if (!chunk.end) {
            store_position(v, after);
            return;
        }
        if (!meet_end(course, v, after, chunk.backward)) return;
        if (done >= frames) return;
    }
}

}  // namespace

void mix_voices(VoiceTable* table, float* out, int32_t frames) {
    if (frames <= 0) return;
    MixKernels kern = mix_active_kernels();
    kern.literal = MIX_HAS_REFERENCE && kern.literal;
    int32_t method = MIX_LINEAR;
    if (MIX_HAS_INTERPOLATIONS && uint32_t(table->interpolation) < uint32_t(MIX_INTERPOLATIONS))
        method = table->interpolation;
    for (int32_t i = 0; i < NUM_VOICES; ++i) {
        Voice* v = &table->voices[i];
        const bool heard = !RENDER_HAS_SETTINGS || ((table->silent >> i) & 1) == 0;
        if (v->sample != nullptr) mix_voice(kern, method, table, v, heard ? out : nullptr, frames);
    }
}
