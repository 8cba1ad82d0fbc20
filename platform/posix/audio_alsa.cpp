// The Linux audio device: ALSA's "default" PCM (PipeWire or PulseAudio on a
// desktop). A device thread writes the looping buffer to ALSA round and round,
// one period of the device at a time, paced by the device. The position it
// reports is the frame being heard: frames written minus ALSA's delay at the
// last write, carried forward on the clock since then, as bytes modulo 2^32,
// which is what a looping waveform-audio buffer reports on Windows.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <time.h>

#include <atomic>

#include "base/alloc.h"
#include "platform/platform.h"

namespace {

// What the device thread last learnt from ALSA.
struct Reading {
    uint64_t heard_frames;    // written minus delay, when it was taken
    uint64_t written_frames;  // the position can never pass these
    int64_t taken_ns;         // CLOCK_MONOTONIC
    bool running;             // the device consumes frames in real time
};

struct AlsaDevice {
    snd_pcm_t* pcm;
    int32_t rate;
    snd_pcm_uframes_t period_frames;
    const uint8_t* buffer;
    uint32_t buffer_bytes;
    pthread_t thread;
    bool thread_running;
    std::atomic<bool> stop;
    pthread_mutex_t lock;  // guards reading and reported_frames
    Reading reading;
    uint64_t reported_frames;
};

constexpr uint32_t FRAME_BYTES = 4;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void* device_thread(void* arg) {
    auto* d = static_cast<AlsaDevice*>(arg);
    uint64_t written_frames = 0;
    uint32_t offset = 0;
    while (!d->stop.load(std::memory_order_acquire)) {
        // A period at a time: the write returns when the device has room for
        // it, so the thread wakes once per period and no more often.
        snd_pcm_uframes_t frames = (d->buffer_bytes - offset) / FRAME_BYTES;
        if (frames > d->period_frames) frames = d->period_frames;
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
        const int64_t now = monotonic_ns();
        const bool running = snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING;
        pthread_mutex_lock(&d->lock);
        d->reading.heard_frames =
            written_frames > uint64_t(delay) ? written_frames - uint64_t(delay) : 0;
        d->reading.written_frames = written_frames;
        d->reading.taken_ns = now;
        d->reading.running = running;
        pthread_mutex_unlock(&d->lock);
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
    // Half a second of device buffer: the writer, and the sound server's client thread
    // with it, wake less often than with less; the position still names the
    // frame heard, since it subtracts the delay.
    snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
    if (snd_pcm_set_params(pcm, format->bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8,
                           SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(format->channels),
                           unsigned(format->rate), 1, 500000) < 0 ||
        snd_pcm_get_params(pcm, &buffer_frames, &period_frames) < 0 || period_frames == 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    auto* d = static_cast<AlsaDevice*>(mem_alloc(sizeof(AlsaDevice)));
    new (d) AlsaDevice{};
    d->pcm = pcm;
    d->rate = format->rate;
    d->period_frames = period_frames;
    pthread_mutex_init(&d->lock, nullptr);
    return d;
}

void alsa_prepare(void* device, void* pcm, uint32_t bytes) {
    auto* d = static_cast<AlsaDevice*>(device);
    d->buffer = static_cast<const uint8_t*>(pcm);
    d->buffer_bytes = bytes / FRAME_BYTES * FRAME_BYTES;
}

void forget_position(AlsaDevice* d) {
    pthread_mutex_lock(&d->lock);
    d->reading = Reading{};
    d->reported_frames = 0;
    pthread_mutex_unlock(&d->lock);
}

void alsa_write(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    if (!d->buffer || d->buffer_bytes == 0 || d->thread_running) return;
    d->stop.store(false);
    forget_position(d);
    d->thread_running = pthread_create(&d->thread, nullptr, device_thread, d) == 0;
}

// The reading is up to a period old, and a period can be longer than a
// block: between readings the device goes on playing at its rate, which
// places the frame heard now to within the accuracy of ALSA's delay. Never
// past the frames written (the device stalls there), never back.
uint32_t alsa_position(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    const int64_t now = monotonic_ns();
    pthread_mutex_lock(&d->lock);
    const Reading r = d->reading;
    uint64_t frames = r.heard_frames;
    if (r.running && now > r.taken_ns)
        frames += uint64_t((now - r.taken_ns) * d->rate / 1000000000);
    if (frames > r.written_frames) frames = r.written_frames;
    if (frames < d->reported_frames) frames = d->reported_frames;
    d->reported_frames = frames;
    pthread_mutex_unlock(&d->lock);
    return uint32_t(frames * FRAME_BYTES);
}

void alsa_reset(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    if (d->thread_running) {
        d->stop.store(true, std::memory_order_release);
        pthread_join(d->thread, nullptr);
        d->thread_running = false;
    }
    snd_pcm_drop(d->pcm);
    forget_position(d);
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
    pthread_mutex_destroy(&d->lock);
    d->~AlsaDevice();
    mem_free(d);
}

const AudioBackend alsa_backend = {alsa_open,  alsa_prepare,   alsa_write, alsa_position,
                                   alsa_reset, alsa_unprepare, alsa_close};

}  // namespace

const AudioBackend* audio_platform_backend() { return &alsa_backend; }
