/*
 * Thin wrappers over the platform layer: allocation that zero-fills and stops the program when it
 * fails, freeing that accepts null, printf-style console output through a stack buffer, and
 * nearest-integer rounding.
 */
#include "frontend/helpers.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

void* mem_alloc(uint32_t bytes) {
    void* block = plat_heap_alloc(bytes);
    if (!block) plat_out_of_memory(bytes);
    std::memset(block, 0, bytes);
    return block;
}

bool mem_free(void* block) {
    if (!block) return true;
    return plat_heap_free(block);
}

int32_t con_print(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    plat_format(buffer, sizeof buffer, format, args);
    va_end(args);
    // The length comes from strlen, so if a formatted argument contains a zero byte, output stops
    // there.
    return plat_stdout_write(buffer, uint32_t(std::strlen(buffer)));
}

int64_t round_to_int(double value) {
    // llrint uses the current rounding mode, which the program never changes
    // from round-to-nearest-even.
    return std::llrint(value);
}
