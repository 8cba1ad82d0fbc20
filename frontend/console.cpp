#include "frontend/console.h"

#include <cstdarg>

#include "platform/platform.h"

int32_t con_print(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const uint32_t length = plat_format(buffer, sizeof buffer, format, args);
    va_end(args);
    return plat_console_write(1, buffer, length);
}
