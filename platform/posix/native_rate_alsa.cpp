// The rate the sound device plays at without resampling: a device that
// offers one rate only (a card held at its rate, dmix) names it in its
// hardware parameters; behind a sound server (PulseAudio, PipeWire) ALSA's
// plugin takes any rate and the server resamples to its own, which its
// client tool reports. Asked once by the file player before it opens the
// device.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "platform/platform.h"

namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

// "Default Sample Specification: s16le 2ch 48000Hz" from `pactl info`, which
// both servers answer; 0 when there is no such line.
int32_t sound_server_rate() {
    FILE* p = popen("pactl info 2>/dev/null", "r");
    if (!p) return 0;
    char line[256];
    int32_t rate = 0;
    while (std::fgets(line, sizeof line, p)) {
        const char* spec = std::strstr(line, "Default Sample Specification:");
        if (!spec) continue;
        unsigned value = 0;
        const char* hz = std::strstr(spec, "Hz");
        const char* start = hz;
        while (start > spec && start[-1] >= '0' && start[-1] <= '9') --start;
        if (hz && start < hz && std::sscanf(start, "%u", &value) == 1) rate = int32_t(value);
    }
    pclose(p);
    return rate;
}

}  // namespace

int32_t audio_native_rate() {
    snd_lib_error_set_handler(quiet);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return 0;
    snd_pcm_hw_params_t* params = nullptr;
    int32_t rate = 0;
    if (snd_pcm_hw_params_malloc(&params) == 0) {
        unsigned low = 0, high = 0;
        if (snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_get_rate_min(params, &low, nullptr) >= 0 &&
            snd_pcm_hw_params_get_rate_max(params, &high, nullptr) >= 0 && low == high)
            rate = int32_t(low);
        snd_pcm_hw_params_free(params);
    }
    const bool plugin = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG || snd_pcm_type(pcm) == SND_PCM_TYPE_EXTPLUG;
    snd_pcm_close(pcm);
    if (rate == 0 && plugin) rate = sound_server_rate();
    return rate >= MIN_RATE && rate <= MAX_RATE ? rate : 0;
}
