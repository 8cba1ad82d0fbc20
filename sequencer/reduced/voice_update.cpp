// channel_update_voice: the one place where a channel's period, volumes and
// panning become its voice's sample, 32.32 step and target loudnesses. Row
// processing and the tick effects call it at the end of every row and tick.
#include "base/config.h"
#include "base/rounding.h"
#include "mixer/voice.h"
#include "sequencer/reduced/reduced_internal.h"
#include "sequencer/shared/pitch.h"
#include "song/song.h"

namespace {

constexpr double VOLUME_SCALE = double(255.0f / 34359738368.0f);  // 255 / 2^35, exact
constexpr double ONE_768TH_F = double(1.0f / 768.0f);

int32_t frequency_of(Channel* channel, const Song* song, int32_t period_sum, int32_t rate) {
    int32_t f;
    if (song->flags & SONG_LINEAR_FREQUENCIES) {
        const int64_t above_base = 4608 - int64_t(channel->period) + channel->period_delta;
        if (channel->pitch_cached && channel->pitch_key == above_base) {
            f = channel->pitch_frequency;
        } else {
            const double x = double(above_base) * ONE_768TH_F;
            // Only the low 32 bits count: a result beyond 2^31 turns negative
            // and then falls to the 100 Hz floor below.
            f = int32_t(round_to_int(8363.0 * pow2(x)));
            channel->pitch_cached = true;
            channel->pitch_key = above_base;
            channel->pitch_frequency = f;
        }
    } else {
        f = 14317056 / period_sum;
    }
    if (f < 100) f = 100;
    // The mixer serves steps below 256 frames per output frame only; higher
    // frequencies (above 11.3 MHz) are played at the highest it serves.
    const int64_t highest = int64_t(256) * rate - 1;
    if (f > highest) f = int32_t(highest);
    return f;
}

}  // namespace

void channel_update_voice(Sequencer* seq, Channel* channel, const Sample* sample) {
    const Song* song = seq->song;
    Voice* voice = channel->voice;
    const int64_t period_sum = int64_t(channel->period) + channel->period_delta;
    // A zero period would divide by zero in the Amiga table: the voice keeps
    // its step instead, with either table.
    if (period_sum == 0) channel->update_flags &= uint8_t(~UPDATE_PITCH);

    // The bits are handled in this order so that a triggered voice leaves
    // with this tick's volume, panning and step, and the panning targets use
    // the volume of the same call.
    if (channel->update_flags & UPDATE_TRIGGER) {
        if (voice->sample) {
            voice = voice_hand_over(seq->voices, voice);
            channel->voice = voice;
        }
        voice->sample = sample;
        voice->pos_int = 0;
        voice->pos_frac = 0;
        voice->direction = VOICE_FORWARD;
        voice->cur_left = 0;
        voice->cur_right = 0;
        voice->ramp_frames = 0;
    }
    if (channel->update_flags & UPDATE_VOLUME) {
        // Every factor is an integer and the product is exact in double; only
        // the final rounding (ties to even) decides: 64*64*65536*64 -> 127.5 -> 128.
        const double product = double(channel->volume) * channel->vol_env.out *
                               double(channel->fadeout_volume) * seq->global_volume;
        const int32_t v = int32_t(round_to_int(product * VOLUME_SCALE));
        channel->voice_volume = v;
    }
    if (channel->update_flags & UPDATE_PAN) {
        // Slides leave the channel's pan unclamped; the voice's stays 0..255.
        channel->voice_pan = channel->pan < 0 ? 0 : channel->pan > 255 ? 255 : channel->pan;
    }
    // Targets follow from the volume and panning as they stand after both.
    if (channel->update_flags & (UPDATE_VOLUME | UPDATE_PAN)) {
        voice->left_target = (255 - channel->voice_pan) * channel->voice_volume / 255;
        voice->right_target = channel->voice_pan * channel->voice_volume / 255;
    }
    if (channel->update_flags & UPDATE_PITCH) {
        const uint32_t f = uint32_t(frequency_of(channel, song, int32_t(period_sum), seq->voices->rate));
        const uint32_t rate = uint32_t(seq->voices->rate);
        voice->step_int = f / rate;
        voice->step_frac = uint32_t((uint64_t(f % rate) << 32) / rate);
    }
}
