/* The clock both latency probes log on: the one the recording side uses
 * (CLOCK_MONOTONIC_RAW on Linux, QueryPerformanceCounter on Windows, which
 * Wine 8 counts in 100 ns steps of that same clock), in nanoseconds. */
#pragma once
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>

static int64_t now_ns(void) {
    static LARGE_INTEGER freq;
    LARGE_INTEGER c;
    if (!freq.QuadPart) QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&c);
    /* Split so that the product cannot overflow for any uptime. */
    return c.QuadPart / freq.QuadPart * 1000000000LL +
           c.QuadPart % freq.QuadPart * 1000000000LL / freq.QuadPart;
}
#else
#include <time.h>

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
#endif
