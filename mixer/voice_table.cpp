// The state every play starts from, which channel each voice plays for, and
// the hand-over of a note from one of a channel's voices to another.
#include <cstring>

#include "base/config.h"
#include "mixer/voice.h"

void voice_table_reset(VoiceTable* table) {
    std::memset(table->voices, 0, sizeof table->voices);
    for (Voice& v : table->voices) {
        v.step_int = 1;
        v.gain_unit = VOICE_GAIN_PER_LOUDNESS;
        v.units_per_gain = VOICE_UNITS_PER_GAIN;
        v.channel = VOICE_NO_CHANNEL;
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

void voice_table_give(VoiceTable* table, int32_t voice, int32_t channel) {
    table->voices[voice].channel = channel;
}

uint64_t voice_table_voices_of(const VoiceTable* table, uint64_t channels) {
    uint64_t voices = 0;
    if (channels == 0) return 0;  // as every block asks while nothing is muted
    for (int32_t i = 0; i < NUM_VOICES; ++i) {
        const int32_t c = table->voices[i].channel;
        if (c != VOICE_NO_CHANNEL && (channels >> c & 1)) voices |= uint64_t(1) << i;
    }
    return voices;
}

Voice* voice_hand_over(VoiceTable* table, Voice* voice) {
    for (Voice& other : table->voices) {
        if (&other == voice || other.channel != voice->channel) continue;
        other = *voice;
        voice->left_target = 0;
        voice->right_target = 0;
        return &other;
    }
    return voice;
}
