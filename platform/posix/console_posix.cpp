// Console output and formatting over the C library.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

uint32_t plat_format(char* buffer, uint32_t capacity, const char* format, va_list args) {
    if (capacity == 0) return 0;
    // vsnprintf counts what the whole text would take; a failure stores
    // nothing the caller can rely on.
    const int n = std::vsnprintf(buffer, capacity, format, args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return uint32_t(n) < capacity ? uint32_t(n) : capacity - 1;
}

int32_t plat_console_write(int32_t stream, const char* bytes, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(stream, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint32_t(n);
    }
    return int32_t(done);
}
