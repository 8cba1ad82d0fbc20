// The heap over KERNEL32's process heap.
#include <windows.h>

#include "base/alloc.h"

void* mem_try_alloc(uint64_t bytes) {
    if (bytes > MEM_LARGEST_BLOCK) return nullptr;
    // A zero-byte request needs no rounding up: the heap gives it a block
    // of its own.
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T(bytes));
}

void* mem_alloc(uint32_t bytes) {
    void* block = mem_try_alloc(bytes);
    if (!block) {
        // The player imports no formatting routine outside the console's,
        // which belongs to a layer above, so the line carries no count. Its
        // alignment is a byte's: GCC would pad a text this long to 16.
        alignas(1) static const char line[] = "xmring: out of memory\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
        ExitProcess(1);
    }
    return block;
}

bool mem_free(void* block) {
    // No test for a null block: HeapFree accepts one and reports success.
    return HeapFree(GetProcessHeap(), 0, block) != 0;
}
