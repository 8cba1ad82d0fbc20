// The Linux audio device: ALSA's "default" PCM (PipeWire or PulseAudio on a
// desktop). A device thread writes the looping buffer to ALSA round and round,
// paced by the device; the position it reports is what the device has really
// consumed (frames written minus ALSA's delay), as bytes modulo 2^32, which is
// what a looping waveform-audio buffer reports on Windows.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>

#include "base/alloc.h"
#include "platform/platform.h"

namespace {

struct AlsaDevice {
    snd_pcm_t* pcm;
    const uint8_t* buffer;
    uint32_t buffer_bytes;
    pthread_t thread;
    bool thread_running;
    std::atomic<bool> stop;
    std::atomic<uint32_t> consumed_bytes;
};

constexpr uint32_t FRAME_BYTES = 4;
constexpr snd_pcm_uframes_t WRITE_FRAMES = 441;  // 10 ms per write

void* device_thread(void* arg) {
    auto* d = static_cast<AlsaDevice*>(arg);
    uint64_t written_frames = 0;
    uint64_t reported_frames = 0;  // the position only moves forward
    uint32_t offset = 0;
    while (!d->stop.load(std::memory_order_acquire)) {
        snd_pcm_uframes_t frames = (d->buffer_bytes - offset) / FRAME_BYTES;
        if (frames > WRITE_FRAMES) frames = WRITE_FRAMES;
        snd_pcm_sframes_t n = snd_pcm_writei(d->pcm, d->buffer + offset, frames);
        if (n < 0) {
            if (snd_pcm_recover(d->pcm, int(n), 1) < 0) break;
            continue;
        }
        written_frames += uint64_t(n);
        offset += uint32_t(n) * FRAME_BYTES;
        if (offset >= d->buffer_bytes) offset = 0;
        // Without a delay (the stream may not know its latency yet) nothing
        // is known to have been played: taking it as 0 would report every
        // frame written as heard.
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(d->pcm, &delay) < 0 || delay < 0) continue;
        const uint64_t consumed =
            written_frames > uint64_t(delay) ? written_frames - uint64_t(delay) : 0;
        if (consumed > reported_frames) {
            reported_frames = consumed;
            d->consumed_bytes.store(uint32_t(consumed * FRAME_BYTES), std::memory_order_release);
        }
    }
    return nullptr;
}

// The library would print its own diagnostics on standard error when there is
// no device; the player stays silent instead, as the failed open tells it to.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

void* alsa_open(const AudioFormat* format) {
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
    // 100 ms of device latency keeps the position close to what is heard.
    if (snd_pcm_set_params(pcm, format->bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8,
                           SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(format->channels),
                           unsigned(format->rate), 1, 100000) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    auto* d = static_cast<AlsaDevice*>(mem_alloc(sizeof(AlsaDevice)));
    new (d) AlsaDevice{};
    d->pcm = pcm;
    return d;
}

void alsa_prepare(void* device, void* pcm, uint32_t bytes) {
    auto* d = static_cast<AlsaDevice*>(device);
    d->buffer = static_cast<const uint8_t*>(pcm);
    d->buffer_bytes = bytes / FRAME_BYTES * FRAME_BYTES;
}

void alsa_write(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    if (!d->buffer || d->buffer_bytes == 0 || d->thread_running) return;
    d->stop.store(false);
    d->consumed_bytes.store(0);
    d->thread_running = pthread_create(&d->thread, nullptr, device_thread, d) == 0;
}

uint32_t alsa_position(void* device) {
    return static_cast<AlsaDevice*>(device)->consumed_bytes.load(std::memory_order_acquire);
}

void alsa_reset(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    if (d->thread_running) {
        d->stop.store(true, std::memory_order_release);
        pthread_join(d->thread, nullptr);
        d->thread_running = false;
    }
    snd_pcm_drop(d->pcm);
    d->consumed_bytes.store(0);
}

void alsa_unprepare(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    d->buffer = nullptr;
    d->buffer_bytes = 0;
}

void alsa_close(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    alsa_reset(d);
    snd_pcm_close(d->pcm);
    d->~AlsaDevice();
    mem_free(d);
}

const AudioBackend alsa_backend = {alsa_open,  alsa_prepare,   alsa_write, alsa_position,
                                   alsa_reset, alsa_unprepare, alsa_close};

}  // namespace

const AudioBackend* audio_platform_backend() { return &alsa_backend; }
