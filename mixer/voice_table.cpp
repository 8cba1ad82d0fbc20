// The state every play starts from, and the hand-over of a note between the
// two voices of a channel.
#include <cstring>

#include "base/config.h"
#include "mixer/voice.h"

void voice_table_reset(VoiceTable* table) {
    std::memset(table->voices, 0, sizeof table->voices);
    for (Voice& v : table->voices) {
        v.step_int = 1;
        v.gain_unit = VOICE_GAIN_PER_LOUDNESS;
        v.units_per_gain = VOICE_UNITS_PER_GAIN;
    }
    table->ramp_samples = RAMP_FRAMES;
    table->ramp_reciprocal = RAMP_RECIPROCAL;
    table->rate = MIX_RATE;
    if constexpr (RENDER_HAS_SETTINGS) {
        table->silent = 0;
        table->interpolation = 0;
    }
}

void voice_table_set_rate(VoiceTable* table, int32_t rate) {
    table->rate = rate;
    table->ramp_samples = ramp_frames_at(rate);
    table->ramp_reciprocal = float(1.0 / double(table->ramp_samples));
}

Voice* voice_hand_over(VoiceTable* table, Voice* voice) {
    // The pair's indices differ in the bit that MAX_CHANNELS is.
    Voice* partner = &table->voices[int32_t(voice - table->voices) ^ MAX_CHANNELS];
    *partner = *voice;
    voice->left_target = 0;
    voice->right_target = 0;
    return partner;
}
