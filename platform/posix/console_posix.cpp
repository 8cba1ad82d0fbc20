// Console output and formatting over the C library.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

void plat_format(char* buffer, uint32_t capacity, const char* format, va_list args) {
    std::vsnprintf(buffer, capacity, format, args);
}

int32_t plat_stdout_write(const char* bytes, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(STDOUT_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint32_t(n);
    }
    return int32_t(done);
}
