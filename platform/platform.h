// The small layer that stands in for the operating system: console, threads,
// sleeping and the waveform-audio device (the heap is the base's). Windows
// builds use the real KERNEL32/USER32/WINMM calls, other builds the C
// library, POSIX threads and ALSA. output/ and the programs use it.
#pragma once
#include <cstdarg>
#include <cstdint>

// Formats into buffer (capacity bytes, always zero-terminated); returns the
// length of what it holds, so the caller need not count it again.
uint32_t plat_format(char* buffer, uint32_t capacity, const char* format, va_list args);
// Writes exactly count bytes to standard output (stream 1) or standard error
// (stream 2); returns the count written.
int32_t plat_console_write(int32_t stream, const char* bytes, uint32_t count);

// Threads. The procedure takes no argument and returns 0.
using PlatThreadProc = uint32_t (*)();
struct PlatThread;
PlatThread* plat_thread_start(PlatThreadProc proc);
void plat_thread_set_time_critical(PlatThread* thread);
// Waits for the thread to end and releases its handle.
void plat_thread_join(PlatThread* thread);
void plat_sleep_ms(uint32_t ms);

// Waveform-audio output: one device, one endlessly looping buffer.
struct AudioFormat {
    int32_t rate;        // frames per second
    int16_t channels;    // 2
    int16_t bits;        // 16
};

// A device backend, mirroring the waveform-audio calls playback relies on.
struct AudioBackend {
    // Opens the device for the format; null when there is no device.
    void* (*open)(const AudioFormat* format);
    // Describes the buffer that will loop for as long as the device is open.
    void (*prepare)(void* device, void* pcm, uint32_t bytes);
    // Starts playing the prepared buffer round and round, the first time
    // from `from` bytes into it (a whole number of frames); false when the
    // device refuses to.
    bool (*write)(void* device, uint32_t from);
    // Bytes played since write, counting every pass from the buffer's front
    // (so `from` at first), modulo 2^32.
    uint32_t (*position)(void* device);
    // Stops playback; afterwards the device no longer reads the buffer.
    void (*reset)(void* device);
    // Hands the buffer back; the device forgets it.
    void (*unprepare)(void* device);
    void (*close)(void* device);
    // True once the device can no longer play what it was given: it failed,
    // went away, or stopped moving while it should play. Its position then
    // holds at the frame last heard; only closing it and opening it again
    // (perhaps in vain, for a while) brings sound back.
    bool (*lost)(void* device);
};

// The rate the platform's device plays at without resampling, or 0 when it
// cannot be learned.
int32_t audio_native_rate();

// The platform's own device (WINMM on Windows, ALSA elsewhere).
const AudioBackend* audio_platform_backend();
// The backend playback uses; tests swap in a device of their own.
const AudioBackend* audio_backend();
void audio_set_backend(const AudioBackend* backend);  // null: the platform's
