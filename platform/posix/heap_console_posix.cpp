// Heap, console and formatting over the C library.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

void* plat_heap_alloc(uint32_t bytes) {
    // A request of 0 bytes still gets a distinct block, as a heap would give.
    return std::calloc(1, bytes ? bytes : 1);
}

bool plat_heap_free(void* block) {
    std::free(block);
    return true;
}

void plat_out_of_memory(uint32_t bytes) {
    std::fprintf(stderr, "xmring: out of memory (a request of %u bytes failed)\n", unsigned(bytes));
    std::exit(1);
}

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
