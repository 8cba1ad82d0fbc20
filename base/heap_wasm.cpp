// The heap in WebAssembly, over the C library's allocator, which grows the
// module's memory. A page has no standard error to tell of exhaustion, so a
// fixed-size record that cannot be had stops the module with a trap, which
// the page sees as an exception from the call.
#include <cstdlib>

#include "base/alloc.h"

void* mem_try_alloc(uint64_t bytes) {
    if (bytes > MEM_LARGEST_BLOCK) return nullptr;
    return std::calloc(1, bytes ? size_t(bytes) : 1);
}

void* mem_alloc(uint32_t bytes) {
    void* block = mem_try_alloc(bytes);
    if (!block) __builtin_trap();
    return block;
}

bool mem_free(void* block) {
    std::free(block);
    return true;
}
