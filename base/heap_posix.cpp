// The heap over the C library.
#include <cstdio>
#include <cstdlib>

#include "base/alloc.h"

void* mem_try_alloc(uint64_t bytes) {
    if (bytes > MEM_LARGEST_BLOCK) return nullptr;
    // A request of 0 bytes still gets a distinct block, as a heap would give.
    return std::calloc(1, bytes ? size_t(bytes) : 1);
}

void* mem_alloc(uint32_t bytes) {
    void* block = mem_try_alloc(bytes);
    if (!block) {
        std::fprintf(stderr, "xmring: out of memory (a request of %u bytes failed)\n",
                     unsigned(bytes));
        std::exit(1);
    }
    return block;
}

bool mem_free(void* block) {
    std::free(block);
    return true;
}
