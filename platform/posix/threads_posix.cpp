// Threads and sleeping over POSIX threads.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/alloc.h"
#include "platform/platform.h"

struct PlatThread {
    pthread_t thread;
    PlatThreadProc proc;
};

static void* thread_entry(void* arg) {
    static_cast<PlatThread*>(arg)->proc();
    return nullptr;
}

PlatThread* plat_thread_start(PlatThreadProc proc) {
    auto* t = static_cast<PlatThread*>(mem_alloc(sizeof(PlatThread)));
    t->proc = proc;
    if (pthread_create(&t->thread, nullptr, thread_entry, t) != 0) {
        mem_free(t);
        return nullptr;
    }
    return t;
}

void plat_thread_set_time_critical(PlatThread* thread) {
    if (!thread) return;
    // Real-time scheduling needs privileges most users lack; without them the
    // thread simply keeps its normal priority, as a failed call does on Windows.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(thread->thread, SCHED_FIFO, &param);
}

void plat_thread_join(PlatThread* thread) {
    if (!thread) return;
    pthread_join(thread->thread, nullptr);
    mem_free(thread);
}

void plat_sleep_ms(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
