// One tick of a volume envelope in 16.16 fixed point, and the fadeout
// after a key-off. Both run on row ticks and the other ticks alike.
#include "sequencer/channel.h"
#include "sequencer/sequencer.h"
#include "sequencer/sequencer_internal.h"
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
int32_t level_of(int32_t value) { return clamp_level(value >> 16); }

// A tick that has passed every point's x can never meet one again, so
// stopping it at the 32-bit limit changes nothing but avoids overflow.
void advance_tick(int32_t* tick) {
    if (*tick < INT32_MAX) *tick += 1;
}

}  // namespace

void env_step(Channel* channel, int32_t* point, int32_t* tick, uint8_t flags, uint8_t num_points,
              const EnvPoint* points, uint8_t loop_end, uint8_t loop_start, uint8_t sustain,
              int32_t* out, int32_t* value, uint8_t* done, int32_t* step, uint8_t update_bit) {
    channel->update_flags |= update_bit;
    const int32_t n = num_points < ENV_MAX_POINTS ? num_points : ENV_MAX_POINTS;
    int32_t p = *point;
    const bool in_range = p >= 0 && p < n;
    if (in_range && *tick == points[p].x) {
        // The loop test comes before the last-point test: a loop ending on
        // the last point repeats for ever instead of finishing. A loop start
        // outside the points in use cannot be jumped to, so such a loop is
        // ignored.
        if ((flags & ENV_LOOP) && p == loop_end && loop_start < n) {
            p = loop_start;
            *point = p;
            *tick = points[p].x;
        }
        if (p == n - 1) {
            *out = clamp_level(points[p].y);
            *done = 1;
            return;
        }
        if ((flags & ENV_SUSTAIN) && p == sustain && !channel->key_off) {
            *out = clamp_level(points[p].y);
            return;
        }
        // Every segment restarts from the exact level of its first point, so
        // the truncated step never accumulates across segments.
        const int32_t dx = int32_t(points[p + 1].x) - int32_t(points[p].x);
        const int64_t dy = (int64_t(points[p + 1].y) - int64_t(points[p].y)) * 65536;
        *step = dx == 0 ? 0 : int32_t(dy / dx);
        *value = int32_t(uint32_t(points[p].y) << 16);
        *point = p + 1;
    } else if (in_range) {
        // Points whose ticks go backwards let the value run on by the step;
        // it is held at the 32-bit limits.
        *value = add_saturating(*value, *step);
    }
    *out = level_of(*value);
    advance_tick(tick);
}

void volume_envelope_step(Channel* channel, const Instrument* instrument) {
    if (channel->vol_env_done) return;
    env_step(channel, &channel->vol_env_point, &channel->vol_env_tick, instrument->vol_type,
             instrument->vol_points, instrument->vol_env, instrument->vol_loop_end,
             instrument->vol_loop_start, instrument->vol_sustain, &channel->vol_env_out,
             &channel->vol_env_value, &channel->vol_env_done, &channel->vol_env_step,
             UPDATE_VOLUME);
}

void fadeout_step(Channel* channel, const Instrument* instrument) {
    channel->fadeout_volume -= instrument->fadeout;
    if (channel->fadeout_volume < 0) channel->fadeout_volume = 0;
    channel->update_flags |= UPDATE_VOLUME;
}
