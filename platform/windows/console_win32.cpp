// Console output and formatting over KERNEL32 and USER32.
#include <windows.h>

#include "platform/platform.h"

uint32_t plat_format(char* buffer, uint32_t capacity, const char* format, va_list args) {
    // wvsprintfA writes at most 1024 bytes, terminator included.
    if (capacity < 1024) {
        char wide[1024];
        wvsprintfA(wide, format, args);
        uint32_t i = 0;
        for (; i + 1 < capacity && wide[i]; ++i) buffer[i] = wide[i];
        if (capacity) buffer[i] = 0;
        return i;
    }
    // What it counts is what it stored, the terminator left out.
    return uint32_t(wvsprintfA(buffer, format, args));
}

int32_t plat_console_write(int32_t stream, const char* bytes, uint32_t count) {
    DWORD written = 0;
    // STD_OUTPUT_HANDLE and STD_ERROR_HANDLE are -11 and -12.
    WriteFile(GetStdHandle(DWORD(-10 - stream)), bytes, count, &written, nullptr);
    return int32_t(written);
}
