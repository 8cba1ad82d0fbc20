// Threads and sleeping over KERNEL32.
#include <windows.h>

#include "base/alloc.h"
#include "platform/platform.h"

struct PlatThread {
    HANDLE handle;
    PlatThreadProc proc;
};

static DWORD WINAPI thread_entry(LPVOID arg) { return static_cast<PlatThread*>(arg)->proc(); }

PlatThread* plat_thread_start(PlatThreadProc proc) {
    auto* t = static_cast<PlatThread*>(mem_alloc(sizeof(PlatThread)));
    t->proc = proc;
    t->handle = CreateThread(nullptr, 0, thread_entry, t, 0, nullptr);
    if (!t->handle) {
        mem_free(t);
        return nullptr;
    }
    return t;
}

void plat_thread_set_time_critical(PlatThread* thread) {
    if (thread) SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL);
}

void plat_thread_join(PlatThread* thread) {
    if (!thread) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    mem_free(thread);
}

void plat_sleep_ms(uint32_t ms) { Sleep(ms); }

void plat_wait_forever() {
    for (;;) Sleep(INFINITE);
}
