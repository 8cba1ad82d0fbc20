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

// The single-precision value nearest to 1/255: the gain of one loudness unit.
constexpr float GAIN_PER_LOUDNESS = 0x1.010102p-8f;
// An end at least 2^24 frames away is not looked at in this chunk.
constexpr uint64_t FAR_FRAMES = uint64_t(1) << 24;
// Steps of 256 frames or more would lose their upper bits in the end count,
// which would then miss ends. They lie far above any pitch the sequencer
// makes, so they are limited to just under 256 frames.
constexpr uint32_t MAX_STEP_INT = 255;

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

// The frames a voice can hear: those whose reads (i and i + 1) touch the
// sample's frames 0..length, that is i from -1 to length. Everything else in
// the storage reads 0: the padding before frame 0, and from length + 1 on the
// zeros the loader leaves after the data and the padding after them. A frame
// outside reads only zeros and adds +-0, which leaves a buffer that started at
// +0.0 exactly as it is, so it is not read at all;
// the vector kernels, whose loads run up to 32 frames beyond the first read,
// then stay well inside the padding.
struct Window {
    int64_t lo, hi;
};

Window audible_window(const Sample* s) {
    int64_t hi = int64_t(s->length);
    if (hi > INT32_MAX - 1) hi = INT32_MAX - 1;
    return {-1, hi};
}

void run_kernel(const MixKernels& kern, const MixSpan& span, const ChunkGains& g,
                double gain_left, double gain_right) {
    if (g.ramp)
        kern.mix_ramp(span, gain_left, gain_right, g.step_left, g.step_right);
    else
        kern.mix_const(span, g.const_left, g.const_right);
}

// Adds the count frames of one chunk. Frames outside the audible window are
// only stepped over. Ordinary chunks lie inside and make a single stretch; no
// separate test picks them out first, as its second kernel call and gain
// set-up cost the Windows player some 300 bytes of code against one division
// per chunk. The others: the last frame of a chunk whose rounded end count is
// one frame long, at a step of a frame or more, beyond the data or before
// frame 0; a position thrown up to a loop length before the loop by the early
// ends of a step below 2^-24 frame; an end passed inside one chunk of a call
// so long (over 65536 frames at the largest steps) that the end was 2^24
// frames away at its start. The first stay inside the padding, but the vector
// kernels' loads run further; the other two can run anywhere. Splitting at the
// window keeps every load inside the storage.
void mix_chunk(const MixKernels& kern, const Sample* s, uint64_t pos, uint64_t step,
               bool backward, float* out, int32_t count, const ChunkGains& g) {
    if (count <= 0 || s->data == nullptr) return;
    // A voice at gain 0 adds y * 0 = +-0, which leaves a buffer that started
    // at +0.0 bit for bit as it is.
    if (!g.ramp && g.const_left == 0.0f && g.const_right == 0.0f && !kern.literal) return;

    MixSpan span;
    span.data = s->data;
    span.pos = pos & ~uint64_t(1);
    span.delta = mix_read_delta(step, backward);
    span.step = step;
    span.backward = backward;
    span.out = out;
    span.frames = count;

    const Window w = audible_window(s);

    // Split into stretches inside and outside the storage. Positions wrap
    // modulo 2^64 like the voice's own.
    const uint64_t speed = backward ? uint64_t(0) - span.delta : span.delta;
    uint64_t p = span.pos;
    double gain_left = g.gain_left, gain_right = g.gain_right;
    int32_t k = 0;
    while (k < count) {
        const int64_t index = int32_t(p >> 32);
        const bool inside = index >= w.lo && index <= w.hi;
        uint64_t run;
        if (speed == 0) {
            run = uint64_t(count - k);
        } else if (inside) {
            const int64_t signed_pos = int64_t(p);
            if (!backward) {
                const uint64_t room = uint64_t(((w.hi + 1) << 32) - signed_pos);
                run = (room - 1) / speed + 1;
            } else {
                const uint64_t room = uint64_t(signed_pos - (w.lo << 32));
                run = room / speed + 1;
            }
        } else {
            const uint64_t distance = backward ? p - ((uint64_t(w.hi) << 32) | 0xffffffffu)
                                               : (uint64_t(w.lo) << 32) - p;
            run = distance / speed + (distance % speed != 0);
        }
        if (run > uint64_t(count - k)) run = uint64_t(count - k);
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
            run_kernel(kern, span, g, gain_left, gain_right);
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

// Gain reached after count frames of a ramp: the one a next frame would use.
double ramp_gain_after(const MixKernels& kern, double gain, double step, int32_t count) {
    if (!kern.literal) return gain + double(count) * step;
    for (int32_t k = 0; k < count; ++k) gain += step;
    return gain;
}

void mix_voice(const MixKernels& kern, const VoiceTable* table, Voice* v, float* out,
               int32_t frames) {
    const Sample* s = v->sample;
    const uint32_t loop_start = s->loop_start;
    const uint32_t loop_end = s->loop_start + s->loop_length;
    // A loop without frames (or running past 2^32) has nothing to repeat:
    // wrapping or reflecting in it would never end.
    const bool loopable = s->loop_length != 0 && loop_end > loop_start;
    const uint32_t step_int = v->step_int > MAX_STEP_INT ? MAX_STEP_INT : v->step_int;
    const uint64_t step = (uint64_t(step_int) << 32) | v->step_frac;
    // The end count works in units of 2^-24 frame. A step below one unit
    // (never made by the sequencer) counts as one, so its end comes early.
    uint32_t q = uint32_t(step >> 8);
    if (q == 0) q = 1;

    int32_t done = 0;
    for (;;) {
        int32_t count = frames - done;
        bool end = false;
        const bool backward = v->direction != VOICE_FORWARD;
        const uint64_t pos = mix_position(v->pos_int, v->pos_frac);

        uint64_t distance;
        if (!backward) {
            const uint32_t end_frame = v->pos_int > int32_t(loop_end) ? s->length : loop_end;
            distance = (uint64_t(end_frame - uint32_t(v->pos_int)) << 32) - v->pos_frac;
        } else {
            distance = pos - (uint64_t(loop_start) << 32);
        }
        if (int64_t(distance) < 0) {
            // Already past the end: the rounded count can be one frame longer
            // than the exact one, and a call or ramp that stops after the
            // exact count leaves the voice there. Its distance would never be
            // ahead again, so the end is handled now, before any frame. An end
            // ahead is never 2^31 frames away (samples are at most 2^28), so
            // the sign tells the two apart.
            count = 0;
            end = true;
        } else if ((distance >> 32) < FAR_FRAMES) {
            const uint64_t d = distance >> 8;
            const uint64_t n = d / q + (d % q != 0);
            if (n <= uint64_t(count)) {
                count = int32_t(n);
                end = true;
            }
        }
        const int32_t whole = count;

        // A running ramp goes on while the targets stay; any change of a
        // target starts a full ramp from wherever the gains stand.
        int32_t r;
        float step_left, step_right;
        if (v->ramp_frames != 0 && v->left_target == v->seen_left &&
            v->right_target == v->seen_right) {
            r = v->ramp_frames;
            step_left = v->ramp_step_left;
            step_right = v->ramp_step_right;
        } else {
            v->seen_left = v->left_target;
            v->seen_right = v->right_target;
            const int32_t d_left = v->left_target - v->cur_left / 256;
            const int32_t d_right = v->right_target - v->cur_right / 256;
            // A side without a change gets the step +0.0 from the product
            // itself (the reciprocal is positive), as a test would give it.
            step_left = stored_float(double(d_left) * double(GAIN_PER_LOUDNESS) *
                                     double(table->ramp_reciprocal));
            step_right = stored_float(double(d_right) * double(GAIN_PER_LOUDNESS) *
                                      double(table->ramp_reciprocal));
            r = d_left != 0 || d_right != 0 ? table->ramp_samples : 0;
            if (r != 0) {
                v->ramp_step_left = step_left;
                v->ramp_step_right = step_right;
            }
        }
        if (r > 0) {
            v->ramp_frames = r;
            if (count > r) count = r;
        }

        ChunkGains g{};
        g.ramp = r != 0;
        if (g.ramp) {
            g.gain_left = stored_float(double(v->cur_left) * 0x1p-8 * double(GAIN_PER_LOUDNESS));
            g.gain_right = stored_float(double(v->cur_right) * 0x1p-8 * double(GAIN_PER_LOUDNESS));
            g.step_left = step_left;
            g.step_right = step_right;
        } else {
            g.const_left = stored_float(double(v->left_target) * double(GAIN_PER_LOUDNESS));
            g.const_right = stored_float(double(v->right_target) * double(GAIN_PER_LOUDNESS));
        }

        mix_chunk(kern, s, pos, step, backward, out + 2 * int64_t(done), count, g);
        uint64_t after = kern.literal ? mix_advance_literal(pos, step, backward, uint64_t(count))
                                      : mix_advance(pos, step, backward, uint64_t(count));
        done += count;

        if (r != 0) {
            const double left = ramp_gain_after(kern, g.gain_left, g.step_left, count);
            const double right = ramp_gain_after(kern, g.gain_right, g.step_right, count);
            v->cur_left = int32_t(round_to_int(left * 255.0 * 256.0));
            v->cur_right = int32_t(round_to_int(right * 255.0 * 256.0));
            r -= count;
            v->ramp_frames = r;
            if (r == 0) {
                v->ramp_step_left = 0.0f;
                v->ramp_step_right = 0.0f;
                v->cur_left = v->left_target * 256;
                v->cur_right = v->right_target * 256;
                if (count < whole) {
                    store_position(v, after);
                    continue;
                }
            }
        }

        if (!end) {
            store_position(v, after);
            return;
        }
        if (s->loop_mode == LOOP_FORWARD && loopable) {
            int64_t p = int64_t(int32_t(uint32_t(after >> 32))) - s->loop_length;
            if (p >= int64_t(loop_end)) p -= ((p - loop_end) / s->loop_length + 1) * s->loop_length;
            v->pos_int = int32_t(p);
            v->pos_frac = uint32_t(after);
        } else if (s->loop_mode == LOOP_PINGPONG && loopable) {
            // Reflecting P at a boundary B gives 2B - P - 2^-32, so a voice
            // that lands exactly on the loop end goes on from just below it.
            bool forward = !backward;
            for (;;) {
                if (forward) {
                    after = ((uint64_t(loop_end) << 33) - 1) - after;
                    forward = false;
                    if (!(int32_t(uint32_t(after >> 32)) < int32_t(loop_start))) break;
                } else {
                    after = ((uint64_t(loop_start) << 33) - 1) - after;
                    forward = true;
                    if (!(int32_t(uint32_t(after >> 32)) >= int32_t(loop_end))) break;
                }
            }
            v->direction = forward ? VOICE_FORWARD : VOICE_BACKWARD;
            store_position(v, after);
        } else {
            v->sample = nullptr;
            v->pos_int = 0;
            v->pos_frac = 0;
            return;
        }
        if (done >= frames) return;
    }
}

}  // namespace

void mix_voices(VoiceTable* table, float* out, int32_t frames) {
    if (frames <= 0) return;
    MixKernels kern = mix_active_kernels();
    kern.literal = MIX_HAS_REFERENCE && kern.literal;
    for (int32_t i = 0; i < NUM_VOICES; ++i) {
        Voice* v = &table->voices[i];
        if (v->sample != nullptr) mix_voice(kern, table, v, out, frames);
    }
}
