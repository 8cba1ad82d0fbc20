// The rate the sound device plays at without resampling: a device that
// offers one rate only (a card held at its rate, dmix) names it in its
// hardware parameters; behind a sound server (PulseAudio, PipeWire) ALSA's
// plugin takes any rate and the server resamples to its own, which its
// client tool reports. Asked once by the file player before it opens the
// device.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "platform/platform.h"

namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

// The server's default sample format, which `pactl info` prints on a line of
// its own ("Default Sample ...: s16le 2ch 48000Hz") for both servers: the
// number before "Hz"; 0 when there is no such line.
int32_t sound_server_rate() {
    FILE* p = popen("pactl info 2>/dev/null", "r");
    if (!p) return 0;
    char line[256];
    int32_t rate = 0;
    while (std::fgets(line, sizeof line, p)) {
        if (std::strncmp(line, "Default Sample", 14) != 0) continue;
        const char* hz = std::strstr(line, "Hz");
        if (!hz) continue;
        const char* digits = hz;
        while (digits > line && digits[-1] >= '0' && digits[-1] <= '9') --digits;
        if (digits < hz) rate = int32_t(std::strtoul(digits, nullptr, 10));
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
