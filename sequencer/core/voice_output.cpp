// The tracker core's voice update: at the end of every tick a channel's
// final volume, pan and period become its voice's sample, step and target
// loudnesses (by the format's pan law and pitch), a new note hands the old
// voice over to ring out, and every voice's ramp starts once the tick's
// length is known.
#include <cmath>

#include "base/rounding.h"
#include "mixer/voice.h"
#include "sequencer/core/tracker.h"
#include "sequencer/core/tracker_internal.h"
#include "song/song.h"

namespace {

// A side's entry of FastTracker 2's pan table at its share of the pan
// (0..256): 65536 x sqrt(share / 256) in whole numbers.
int32_t pan_side(int32_t share) {
    return int32_t(round_to_int(65536.0 * std::sqrt(double(share) / 256.0)));
}

// A voice's ramp over frames, as FastTracker 2's mixer ramps: every tick it
// stands at what it aimed at the last, wherever the last ramp got to, and
// steps by the difference over the frames in whole units, rounded toward 0.
// So a ramp may end a little short of its aim, and holds there until the
// next tick; the mixer is handed that end as its targets.
void start_ramp(Voice* v, int32_t frames) {
    const int32_t from_left = v->aimed_left, from_right = v->aimed_right;
    const int32_t step_left = (v->aim_left - from_left) / frames;
    const int32_t step_right = (v->aim_right - from_right) / frames;
    v->aimed_left = v->aim_left;
    v->aimed_right = v->aim_right;
    v->cur_left = from_left * 256;
    v->cur_right = from_right * 256;
    v->left_target = v->seen_left = from_left + step_left * frames;
    v->right_target = v->seen_right = from_right + step_right * frames;
    v->ramp_frames = step_left != 0 || step_right != 0 ? frames : 0;
    v->ramp_step_left = float(double(step_left) * double(v->gain_unit));
    v->ramp_step_right = float(double(step_right) * double(v->gain_unit));
}

// The step of the channel's period; most ticks ask for the same again.
uint64_t step_of(const TrackerSequencer* seq, TrackerChannel* ch, int32_t period) {
    if (period == ch->cached_period) return ch->cached_step;
    ch->cached_period = period;
    ch->cached_step = seq->rules->step(seq->song, period, seq->voices->rate);
    return ch->cached_step;
}

void update_voice(TrackerSequencer* seq, TrackerChannel* ch) {
    Voice* voice = ch->playing.voice;
    if (ch->trigger) {
        if (voice->sample) {
            // The voice left behind fades out.
            voice->aim_left = 0;
            voice->aim_right = 0;
            voice = voice_hand_over(seq->voices, voice);
            ch->playing.voice = voice;
        }
        const Sample* s = ch->sample;
        // An offset at or past the end leaves the voice off until a later
        // note starts. A looping sample ends at its loop's end, as
        // FastTracker 2's mixer takes it, whatever data lies beyond.
        const uint32_t start = ch->start_offset;
        const bool loops = (s->loop_mode == LOOP_FORWARD || s->loop_mode == LOOP_PINGPONG) &&
                           s->loop_length != 0;
        const uint32_t end = loops ? s->loop_start + s->loop_length : s->length;
        if (s->length == 0 || start >= end) {
            voice->sample = nullptr;
        } else {
            voice->sample = s;
            voice->pos_int = int32_t(start);
            voice->pos_frac = 0;
            voice->direction = VOICE_FORWARD;
            voice->aimed_left = 0;
            voice->aimed_right = 0;
        }
        ch->quick_ramp = true;
    }
    ch->trigger = false;
    // FastTracker 2's mixer plays one step below the final volume (0..255),
    // so a final volume of 1 is silent, times its pan table's entry, times
    // 8 x its amplification (here 1) >> 4.
    const int32_t mixed = ch->final_volume > 0 ? ch->final_volume - 1 : 0;
    seq->rules->pan_law(mixed, ch->heard_pan, &voice->aim_left, &voice->aim_right);
    const uint64_t step = step_of(seq, ch, ch->final_period);
    voice->step_int = uint32_t(step >> 32);
    voice->step_frac = uint32_t(step);
}

}  // namespace


void tracker_square_root_pan(int32_t volume, int32_t pan, int32_t* left, int32_t* right) {
    *left = (volume * pan_side(256 - pan)) >> 1;
    *right = (volume * pan_side(pan)) >> 1;
}

void tracker_plain_sound(TrackerSequencer* seq, TrackerChannel* ch) {
    // As FastTracker 2 counts a volume without an envelope at full fade
    // level: 16 times the channel's (64 x 16 / 4) x 32768 >> 16, that is 8
    // times, then x the global volume (0..64) >> 7.
    const uint32_t volume = uint32_t(ch->out_volume) * 8;
    ch->final_volume = int32_t((volume * uint32_t(seq->global_volume)) >> 7);
    ch->final_pan = ch->out_pan;
    if (ch->pan_moved) ch->heard_pan = ch->final_pan;
    ch->pan_moved = false;
    ch->final_period = ch->out_period;
}

void tracker_channel_finish(TrackerSequencer* seq, TrackerChannel* ch) {
    if (seq->timing_only) {
        ch->trigger = false;
        return;
    }
    seq->rules->sound(seq, ch);
    update_voice(seq, ch);
}

void tracker_start_ramps(TrackerSequencer* seq) {
    VoiceTable* table = seq->voices;
    const RampPolicy& ramps = seq->rules->ramps;
    const int32_t quick = table->rate / ramps.quick_per_second;
    const int32_t n = tracker_channel_count(seq->song);
    for (int32_t i = 0; i < NUM_VOICES; ++i) {
        const int32_t c = table->voices[i].channel;
        if (c == VOICE_NO_CHANNEL || c >= n) continue;
        const TrackerChannel* ch = &seq->channels[c];
        // The voice a new note left ramps down quickly.
        Voice* v = &table->voices[i];
        const bool glides = v == ch->playing.voice && !ch->quick_ramp && !ramps.every_change_quick;
        start_ramp(v, glides ? seq->samples_per_tick : quick);
    }
    for (int32_t c = 0; c < n; ++c) seq->channels[c].quick_ramp = false;
}
