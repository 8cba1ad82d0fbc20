// Threads and sleeping over KERNEL32.
#include <windows.h>

#include "platform/platform.h"

// A PlatThread* is the thread's HANDLE itself and the routine travels as the
// thread's argument, so starting a thread allocates nothing of its own.
static DWORD WINAPI thread_entry(LPVOID arg) { return reinterpret_cast<PlatThreadProc>(arg)(); }

static HANDLE handle_of(PlatThread* thread) { return reinterpret_cast<HANDLE>(thread); }

PlatThread* plat_thread_start(PlatThreadProc proc) {
    HANDLE handle = CreateThread(nullptr, 0, thread_entry, reinterpret_cast<LPVOID>(proc), 0, nullptr);
    return reinterpret_cast<PlatThread*>(handle);
}

void plat_thread_set_time_critical(PlatThread* thread) {
    if (thread) SetThreadPriority(handle_of(thread), THREAD_PRIORITY_TIME_CRITICAL);
}

void plat_thread_join(PlatThread* thread) {
    if (!thread) return;
    WaitForSingleObject(handle_of(thread), INFINITE);
    CloseHandle(handle_of(thread));
}

void plat_sleep_ms(uint32_t ms) { Sleep(ms); }
