// Heap, console and formatting over KERNEL32 and USER32.
#include <windows.h>

#include "platform/platform.h"

// Allocates from and frees to the process heap, formats text through wvsprintfA, and writes to
// standard output. When a request cannot be met, the process reports it on standard error and
// exits with code 1. A request of 0 bytes is made as 1 byte.
void* plat_heap_alloc(uint32_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }

bool plat_heap_free(void* block) { return HeapFree(GetProcessHeap(), 0, block) != 0; }

void plat_out_of_memory(uint32_t bytes) {
    char line[96];
    // 96 bytes fits the fixed text (about 53 characters) plus the at most 10 digits of a uint32
    // and the terminator.
    wsprintfA(line, "xmring: out of memory (a request of %u bytes failed)\n", unsigned(bytes));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(lstrlenA(line)), &written, nullptr);
    ExitProcess(1);
}

void plat_format(char* buffer, uint32_t capacity, const char* format, va_list args) {
    // wvsprintfA writes at most 1024 bytes, terminator included.
    if (capacity < 1024) {
        char wide[1024];
        wvsprintfA(wide, format, args);
        // lstrcpynA copies at most capacity - 1 characters and terminates the copy, so a short
        // buffer gets the text cut off.
        lstrcpynA(buffer, wide, int(capacity));
        return;
    }
    wvsprintfA(buffer, format, args);
}

int32_t plat_stdout_write(const char* bytes, uint32_t count) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, count, &written, nullptr);
    return int32_t(written);
}
