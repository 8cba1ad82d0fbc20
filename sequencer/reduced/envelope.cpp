// One tick of a volume envelope in 16.16 fixed point, and the fadeout
// after a key-off. Both run on row ticks and the other ticks alike.
#include "sequencer/reduced/reduced_internal.h"
#include "song/song.h"

namespace {

// The file's envelope fields reach here unchecked. Whatever they hold, the
// output handed on stays a level 0..64 (valid envelopes never need this).
int32_t clamp_level(int32_t level) {
    if (level < 0) return 0;
    if (level > 64) return 64;
    return level;
}

// Upper 16 bits of a 16.16 value read as a signed number: the level rounded
// down, also for negative values.
int32_t level_of_value(int32_t value) { return clamp_level(value >> 16); }

// A tick that has passed every point's x can never meet one again, so
// stopping it at the 32-bit limit changes nothing but avoids overflow.
void advance_tick(int32_t* tick) {
    if (*tick < INT32_MAX) *tick += 1;
}

}  // namespace

void env_step(VolumeEnvelope* env, const EnvelopeShape& shape, bool key_off) {
    const EnvPoint* points = shape.points;
    const int32_t n = shape.num_points < XM_ENV_POINTS ? shape.num_points : XM_ENV_POINTS;
    int32_t p = env->point;
    const bool in_range = p >= 0 && p < n;
    if (in_range && env->tick == points[p].x) {
        // The loop test comes before the last-point test: a loop ending on
        // the last point repeats for ever instead of finishing. A loop start
        // outside the points in use cannot be jumped to, so such a loop is
        // ignored.
        if ((shape.flags & ENV_LOOP) && p == shape.loop_end && shape.loop_start < n) {
            p = shape.loop_start;
            env->point = p;
            env->tick = points[p].x;
        }
        if (p == n - 1) {
            env->out = clamp_level(points[p].y);
            env->done = 1;
            return;
        }
        if ((shape.flags & ENV_SUSTAIN) && p == shape.sustain && !key_off) {
            env->out = clamp_level(points[p].y);
            return;
        }
        // Every segment restarts from the exact level of its first point, so
        // the truncated step never accumulates across segments.
        const int32_t dx = int32_t(points[p + 1].x) - int32_t(points[p].x);
        const int64_t dy = (int64_t(points[p + 1].y) - int64_t(points[p].y)) * 65536;
        env->step = dx == 0 ? 0 : int32_t(dy / dx);
        env->value = int32_t(uint32_t(points[p].y) << 16);
        env->point = p + 1;
    } else if (in_range) {
        // Points whose ticks go backwards let the value run on by the step;
        // it is held at the 32-bit limits.
        env->value = add_saturating(env->value, env->step);
    }
    env->out = level_of_value(env->value);
    advance_tick(&env->tick);
}

bool volume_envelope_step(Channel* channel, const Instrument* instrument) {
    const uint8_t flags = seq_volume_envelope_flags(instrument);
    if (!(flags & ENV_ON)) return false;
    if (channel->vol_env.done) return true;
    // Every tick of a running envelope updates the volume, also where it
    // holds its level.
    channel->update_flags |= UPDATE_VOLUME;
    const Envelope& e = instrument->volume_envelope;
    const EnvelopeShape shape{e.points, e.count, flags, e.sustain_start, e.loop_start, e.loop_end};
    env_step(&channel->vol_env, shape, channel->key_off != 0);
    return true;
}

void fadeout_step(Channel* channel, const Instrument* instrument) {
    channel->fadeout_volume -= instrument->fadeout;
    if (channel->fadeout_volume < 0) channel->fadeout_volume = 0;
    channel->update_flags |= UPDATE_VOLUME;
}
