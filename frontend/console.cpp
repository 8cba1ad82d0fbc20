#include "frontend/console.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

int32_t con_print(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    plat_format(buffer, sizeof buffer, format, args);
    va_end(args);
    return plat_stdout_write(buffer, uint32_t(std::strlen(buffer)));
}
