// The Linux audio device: ALSA's "default" PCM (PipeWire or PulseAudio on a
// desktop). A device thread writes the looping buffer to ALSA round and round,
// one period of the device at a time, paced by the device. The position it
// reports is the frame being heard: frames written minus ALSA's delay at the
// last write, carried forward on the clock since then, as bytes modulo 2^32,
// which is what a looping waveform-audio buffer reports on Windows.
// The device is lost when ALSA fails in a way it cannot mend (a sound server
// that ended, a card pulled out) or stops taking frames for a second while
// it should play; the position then holds at the frame heard at that moment.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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
    uint32_t from;  // where the first pass starts
    pthread_t thread;
    bool thread_running;
    std::atomic<bool> stop;
    // A byte here wakes the device thread from its wait for room, so that a
    // stop (a pause, a seek) never waits for the device.
    int wake[2];
    std::atomic<bool> lost;
    pthread_mutex_t lock;  // guards reading and reported_frames
    Reading reading;
    uint64_t reported_frames;
};

constexpr uint32_t FRAME_BYTES = 4;
// The device thread waits for room at most this long at a time, so a stop
// is seen promptly even if the device never wakes it again (and no wake
// pipe could be made).
constexpr int WAIT_MS = 100;
// More descriptors than any device polls on.
constexpr int MAX_POLL_FDS = 16;
// A device that takes no frame for this long while it should play is taken
// as lost: its buffer (half a second) has run dry twice over.
constexpr int64_t STALL_NS = 1000000000;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The frame being heard now: the last reading carried forward on the clock
// while the device runs, never past the frames written, never back. Called
// with the lock held.
uint64_t frames_heard_now(AlsaDevice* d, int64_t now) {
    const Reading& r = d->reading;
    uint64_t frames = r.heard_frames;
    if (r.running && now > r.taken_ns) frames += uint64_t((now - r.taken_ns) * d->rate / 1000000000);
    if (frames > r.written_frames) frames = r.written_frames;
    if (frames < d->reported_frames) frames = d->reported_frames;
    d->reported_frames = frames;
    return frames;
}

// What the device had played when it was lost is all that was heard: the
// frames it held beyond that went with it.
void lose_device(AlsaDevice* d) {
    pthread_mutex_lock(&d->lock);
    const uint64_t heard = frames_heard_now(d, monotonic_ns());
    d->reading.heard_frames = heard;
    d->reading.written_frames = heard;
    d->reading.running = false;
    pthread_mutex_unlock(&d->lock);
    d->lost.store(true, std::memory_order_release);
}

// A disconnected device cannot be mended; any other error gets ALSA's own
// recovery (an underrun restarts the stream) before it counts as a loss.
bool mend(snd_pcm_t* pcm, int error) {
    if (error == -ENODEV || error == -EBADFD) return false;
    return snd_pcm_recover(pcm, error, 1) >= 0;
}

// Waits until the device has room, a stop wakes the thread or WAIT_MS pass;
// as snd_pcm_wait, 1 for room, 0 for none, negative for an error.
int wait_for_room(AlsaDevice* d) {
    pollfd fds[MAX_POLL_FDS + 1];
    const int n = snd_pcm_poll_descriptors(d->pcm, fds, MAX_POLL_FDS);
    if (n <= 0 || d->wake[0] < 0) return snd_pcm_wait(d->pcm, WAIT_MS);
    fds[n] = pollfd{d->wake[0], POLLIN, 0};
    if (poll(fds, nfds_t(n + 1), WAIT_MS) > 0 && fds[n].revents) return 0;
    // What the device's descriptors said, read as snd_pcm_wait reads it.
    return snd_pcm_wait(d->pcm, 0);
}

void* device_thread(void* arg) {
    auto* d = static_cast<AlsaDevice*>(arg);
    uint64_t written_frames = d->from / FRAME_BYTES;
    uint32_t offset = d->from;
    int64_t progress_ns = monotonic_ns();
    while (!d->stop.load(std::memory_order_acquire)) {
        // A period at a time: the device has room for one about once a
        // period, and the thread sleeps in snd_pcm_wait until it has.
        snd_pcm_uframes_t frames = (d->buffer_bytes - offset) / FRAME_BYTES;
        if (frames > d->period_frames) frames = d->period_frames;
        snd_pcm_sframes_t n = snd_pcm_writei(d->pcm, d->buffer + offset, frames);
        if (n == -EAGAIN) {
            const int ready = wait_for_room(d);
            if (ready < 0 && !mend(d->pcm, ready)) break;
            if (monotonic_ns() - progress_ns > STALL_NS) break;
            continue;
        }
        if (n < 0) {
            if (!mend(d->pcm, int(n))) break;
            continue;
        }
        written_frames += uint64_t(n);
        offset += uint32_t(n) * FRAME_BYTES;
        if (offset >= d->buffer_bytes) offset = 0;
        const int64_t now = monotonic_ns();
        progress_ns = now;
        // Without a delay (the stream may not know its latency yet) nothing
        // is known to have been played: taking it as 0 would report every
        // frame written as heard.
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(d->pcm, &delay) < 0 || delay < 0) continue;
        const bool running = snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING;
        pthread_mutex_lock(&d->lock);
        d->reading.heard_frames =
            written_frames > uint64_t(delay) ? written_frames - uint64_t(delay) : 0;
        d->reading.written_frames = written_frames;
        d->reading.taken_ns = now;
        d->reading.running = running;
        pthread_mutex_unlock(&d->lock);
    }
    if (!d->stop.load(std::memory_order_acquire)) lose_device(d);
    return nullptr;
}

// The library would print its own diagnostics on standard error when there is
// no device; the player stays silent instead, as the failed open tells it to.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

void* alsa_open(const AudioFormat* format) {
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that no call into a device that has gone away can
    // hold the device thread, and a stop with it.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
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
    // Without the pipe a stop waits for the device, at most WAIT_MS.
    if (pipe2(d->wake, O_NONBLOCK | O_CLOEXEC) != 0) d->wake[0] = d->wake[1] = -1;
    return d;
}

void alsa_prepare(void* device, void* pcm, uint32_t bytes) {
    auto* d = static_cast<AlsaDevice*>(device);
    d->buffer = static_cast<const uint8_t*>(pcm);
    d->buffer_bytes = bytes / FRAME_BYTES * FRAME_BYTES;
}

// The position starts again at `frames`, nothing of it heard yet beyond.
void restart_position(AlsaDevice* d, uint64_t frames) {
    pthread_mutex_lock(&d->lock);
    d->reading = Reading{};
    d->reading.heard_frames = d->reading.written_frames = frames;
    d->reported_frames = frames;
    pthread_mutex_unlock(&d->lock);
}

bool alsa_write(void* device, uint32_t from) {
    auto* d = static_cast<AlsaDevice*>(device);
    if (!d->buffer || d->buffer_bytes == 0 || d->thread_running || from >= d->buffer_bytes) return false;
    d->stop.store(false);
    d->lost.store(false);
    d->from = from / FRAME_BYTES * FRAME_BYTES;
    restart_position(d, d->from / FRAME_BYTES);
    d->thread_running = pthread_create(&d->thread, nullptr, device_thread, d) == 0;
    return d->thread_running;
}

// The reading is up to a period old, and a period can be longer than a
// block: between readings the device goes on playing at its rate, which
// places the frame heard now to within the accuracy of ALSA's delay.
uint32_t alsa_position(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    const int64_t now = monotonic_ns();
    pthread_mutex_lock(&d->lock);
    const uint64_t frames = frames_heard_now(d, now);
    pthread_mutex_unlock(&d->lock);
    return uint32_t(frames * FRAME_BYTES);
}

bool alsa_lost(void* device) { return static_cast<AlsaDevice*>(device)->lost.load(std::memory_order_acquire); }

void alsa_reset(void* device) {
    auto* d = static_cast<AlsaDevice*>(device);
    if (d->thread_running) {
        d->stop.store(true, std::memory_order_release);
        const char byte = 0;
        if (d->wake[1] >= 0 && write(d->wake[1], &byte, 1) < 0) {
        }
        pthread_join(d->thread, nullptr);
        d->thread_running = false;
        // Emptied, so that a thread started again waits as it should.
        char bytes[16];
        while (d->wake[0] >= 0 && read(d->wake[0], bytes, sizeof bytes) > 0) {
        }
    }
    snd_pcm_drop(d->pcm);
    restart_position(d, 0);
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
    if (d->wake[0] >= 0) {
        close(d->wake[0]);
        close(d->wake[1]);
    }
    pthread_mutex_destroy(&d->lock);
    d->~AlsaDevice();
    mem_free(d);
}

const AudioBackend alsa_backend = {alsa_open,  alsa_prepare,   alsa_write, alsa_position,
                                   alsa_reset, alsa_unprepare, alsa_close, alsa_lost};

}  // namespace

const AudioBackend* audio_platform_backend() { return &alsa_backend; }
