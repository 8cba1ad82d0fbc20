// The Windows audio device: one waveform-audio output with one header that
// loops for as long as the device is open.
#include <windows.h>
#include <mmsystem.h>

#include "platform/platform.h"

namespace {

struct WinmmDevice {
    HWAVEOUT wave_out;
    WAVEHDR ring_header;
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
    if (waveOutOpen(&device.wave_out, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return nullptr;
    return &device;
}

void winmm_prepare(void* d, void* pcm, uint32_t bytes) {
    auto* dev = static_cast<WinmmDevice*>(d);
    WAVEHDR& h = dev->ring_header;
    h = WAVEHDR{};
    h.lpData = static_cast<LPSTR>(pcm);
    h.dwBufferLength = bytes;
    h.dwBytesRecorded = 0;
    h.dwUser = 0;
    h.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    h.dwLoops = 0xFFFFFFFFu;
    waveOutPrepareHeader(dev->wave_out, &h, sizeof(WAVEHDR));
}

void winmm_write(void* d) {
    auto* dev = static_cast<WinmmDevice*>(d);
    waveOutWrite(dev->wave_out, &dev->ring_header, sizeof(WAVEHDR));
}

uint32_t winmm_position(void* d) {
    auto* dev = static_cast<WinmmDevice*>(d);
    MMTIME t{};
    t.wType = TIME_BYTES;
    waveOutGetPosition(dev->wave_out, &t, sizeof(MMTIME));
    return t.u.cb;
}

void winmm_reset(void* d) { waveOutReset(static_cast<WinmmDevice*>(d)->wave_out); }

void winmm_unprepare(void* d) {
    auto* dev = static_cast<WinmmDevice*>(d);
    waveOutUnprepareHeader(dev->wave_out, &dev->ring_header, sizeof(WAVEHDR));
    dev->ring_header.lpData = nullptr;
}

void winmm_close(void* d) {
    auto* dev = static_cast<WinmmDevice*>(d);
    waveOutClose(dev->wave_out);
    dev->wave_out = nullptr;
}

const AudioBackend winmm_backend = {winmm_open,  winmm_prepare,   winmm_write, winmm_position,
                                    winmm_reset, winmm_unprepare, winmm_close};

}  // namespace

const AudioBackend* audio_platform_backend() { return &winmm_backend; }
