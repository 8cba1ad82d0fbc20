// Zero-filled heap blocks, the only allocator the engine uses. mem_alloc is
// for the engine's own fixed-size records and stops the program in an orderly
// way when the heap is exhausted; mem_try_alloc is for sizes a file or a host
// decides, where running out must become a refused load instead.
#pragma once
#include <cstdint>

// A zero-filled block; never null (see above).
void* mem_alloc(uint32_t bytes);
// A zero-filled block, or null when the heap cannot satisfy the request or
// it is above MEM_LARGEST_BLOCK.
void* mem_try_alloc(uint64_t bytes);
// No record of the engine comes near this (the longest sample takes 512 MB),
// so a larger request is a miscount, refused before it reaches the heap.
constexpr uint64_t MEM_LARGEST_BLOCK = uint64_t(1) << 30;
// Accepts null without effect. Returns the heap's success flag.
bool mem_free(void* block);
