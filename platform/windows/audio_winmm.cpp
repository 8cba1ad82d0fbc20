// The Windows audio device: one waveform-audio output with one header that
// loops for as long as the device is open. The position it reports is the
// frame being heard, worked out from what waveOutGetPosition says (see
// winmm_position). It is lost when its position stalls for a second while it
// should play (Wine's stalls when its sound server goes away).
#include <windows.h>
#include <mmsystem.h>

#include "platform/platform.h"

namespace {

// How long after the write the device is taken to be filling what lies
// between it and the ear; a device fills that at once.
constexpr int64_t SETTLE_MS = 250;
// A position that has not moved for this long after settling is a device
// that no longer plays; Wine's moves every 10 ms.
constexpr int64_t STALL_MS = 1000;

struct WinmmDevice {
    HWAVEOUT wave_out;
    WAVEHDR ring_header;
    WAVEHDR first_header;    // the first pass from `from`, when it is not 0
    uint64_t from_frames;
    int64_t rate;
    int64_t ticks_per_second;
    int64_t write_ticks;     // when the loop was started
    uint32_t last_raw;       // waveOutGetPosition, bytes
    uint64_t raw_frames;     // the same, extended past 2^32 bytes
    int64_t raw_ticks;       // when it last moved
    uint64_t step_frames;    // the largest step it moves by once settled
    uint64_t buffered_frames;  // taken by the device but not yet heard
    uint64_t reported_frames;
    bool lost;
};

WinmmDevice device;

void* winmm_open(const AudioFormat* format) {
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = WORD(format->channels);
    wf.nSamplesPerSec = DWORD(format->rate);
    wf.nAvgBytesPerSec = DWORD(format->rate) * 4;
    wf.nBlockAlign = 4;
    wf.wBitsPerSample = WORD(format->bits);
    wf.cbSize = 0;
    device = WinmmDevice{};
    device.rate = format->rate;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    device.ticks_per_second = f.QuadPart;
    if (waveOutOpen(&device.wave_out, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return nullptr;
    return &device;
}

void winmm_prepare(void* d, void* pcm, uint32_t bytes) {
    auto* dev = static_cast<WinmmDevice*>(d);
    // The header's other fields keep the zeros winmm_open left: a device
    // is prepared once, right after it is opened.
    WAVEHDR& h = dev->ring_header;
    h.lpData = static_cast<LPSTR>(pcm);
    h.dwBufferLength = bytes;
    h.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    h.dwLoops = 0xFFFFFFFFu;
    waveOutPrepareHeader(dev->wave_out, &h, sizeof(WAVEHDR));
}

int64_t now_ticks() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// Starting inside the buffer, a header of its rest is played once before
// the looping one.
bool winmm_write(void* d, uint32_t from) {
    // The counts start from the zeros winmm_open left: a device is written
    // once, right after it is opened and prepared.
    auto* dev = static_cast<WinmmDevice*>(d);
    dev->write_ticks = dev->raw_ticks = now_ticks();
    dev->from_frames = from / 4;
    if (from) {
        WAVEHDR& h = dev->first_header;
        h.lpData = dev->ring_header.lpData + from;
        h.dwBufferLength = dev->ring_header.dwBufferLength - from;
        waveOutPrepareHeader(dev->wave_out, &h, sizeof(WAVEHDR));
        if (waveOutWrite(dev->wave_out, &h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    }
    return waveOutWrite(dev->wave_out, &dev->ring_header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

int64_t ticks_to_frames(const WinmmDevice* dev, int64_t ticks) {
    return ticks / dev->ticks_per_second * dev->rate +
           ticks % dev->ticks_per_second * dev->rate / dev->ticks_per_second;
}

// waveOutGetPosition may count the bytes the device has taken rather than
// heard (Wine counts what it has handed to the sound server), and may move
// in steps of several milliseconds (Wine: 10 ms). What it took beyond the
// time elapsed since the write, within the first moments, is what it keeps
// between itself and the ear: it is subtracted throughout. A device that
// counts what is heard starts behind the clock, and nothing is subtracted.
// Between steps the position goes on at the device's rate, by at most one
// step, so a stalled device is not run past.
uint32_t winmm_position(void* d) {
    auto* dev = static_cast<WinmmDevice*>(d);
    MMTIME t{};
    t.wType = TIME_BYTES;
    // A call that fails leaves the count at 0, which is no progress: a
    // device that fails stalls, and is lost when the stall is long.
    waveOutGetPosition(dev->wave_out, &t, sizeof(MMTIME));
    const int64_t now = now_ticks();
    const bool settled = (now - dev->write_ticks) * 1000 >= SETTLE_MS * dev->ticks_per_second;
    if (int32_t(t.u.cb - dev->last_raw) > 0) {
        const uint64_t step = uint32_t(t.u.cb - dev->last_raw) / 4;
        dev->raw_frames += step;
        if (settled && step > dev->step_frames) dev->step_frames = step;
        dev->last_raw = t.u.cb;
        dev->raw_ticks = now;
    }
    if (settled && (now - dev->raw_ticks) * 1000 >= STALL_MS * dev->ticks_per_second) dev->lost = true;
    uint64_t since_step = uint64_t(ticks_to_frames(dev, now - dev->raw_ticks));
    if (since_step > dev->step_frames) since_step = dev->step_frames;
    // A device that stalled played nothing after its last step: the lost
    // position is that step's, even where an earlier reading had run on.
    if (dev->lost) since_step = 0;
    const uint64_t frames = dev->raw_frames + since_step;
    if (!settled) {
        const uint64_t elapsed = uint64_t(ticks_to_frames(dev, now - dev->write_ticks));
        if (frames > elapsed && frames - elapsed > dev->buffered_frames)
            dev->buffered_frames = frames - elapsed;
    }
    uint64_t heard = frames > dev->buffered_frames ? frames - dev->buffered_frames : 0;
    // Nor past what the device has taken: the blocks before the one named
    // are refilled, and a device that has yet to read one would play sound
    // from a lap of the ring ahead. Run on between steps by a large step (a
    // thread that waited while the machine was busy) from an estimate of the
    // buffer that came out small, the position would get there while the
    // device waits to take more.
    if (heard > dev->raw_frames) heard = dev->raw_frames;
    if (heard < dev->reported_frames && !dev->lost) heard = dev->reported_frames;
    dev->reported_frames = heard;
    return uint32_t((heard + dev->from_frames) * 4);
}

void winmm_reset(void* d) { waveOutReset(static_cast<WinmmDevice*>(d)->wave_out); }

void winmm_unprepare(void* d) {
    auto* dev = static_cast<WinmmDevice*>(d);
    waveOutUnprepareHeader(dev->wave_out, &dev->ring_header, sizeof(WAVEHDR));
    // A header that was never prepared is left as it is.
    waveOutUnprepareHeader(dev->wave_out, &dev->first_header, sizeof(WAVEHDR));
}

// Nothing is cleared behind the device: only winmm_open, which starts it
// afresh, makes it usable again.
void winmm_close(void* d) { waveOutClose(static_cast<WinmmDevice*>(d)->wave_out); }

bool winmm_lost(void* d) { return static_cast<WinmmDevice*>(d)->lost; }

const AudioBackend winmm_backend = {winmm_open,  winmm_prepare,   winmm_write, winmm_position,
                                    winmm_reset, winmm_unprepare, winmm_close, winmm_lost};

}  // namespace

const AudioBackend* audio_platform_backend() { return &winmm_backend; }
