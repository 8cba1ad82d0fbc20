// The state every play starts from.
#include <cstring>

#include "base/config.h"
#include "mixer/voice.h"

void voice_table_reset(VoiceTable* table) {
    std::memset(table->voices, 0, sizeof table->voices);
    for (Voice& v : table->voices) v.step_int = 1;
    table->ramp_samples = RAMP_FRAMES;
    table->ramp_reciprocal = RAMP_RECIPROCAL;
    table->rate = MIX_RATE;
}

void voice_table_set_rate(VoiceTable* table, int32_t rate) {
    table->rate = rate;
    table->ramp_samples = ramp_frames_at(rate);
    table->ramp_reciprocal = float(1.0 / double(table->ramp_samples));
}
