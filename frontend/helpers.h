// Services every part of the engine shares: zero-filled heap blocks, console
// output and rounding of reals. The platform layer does the real work; these
// are the only entry points the engine uses for them.
#pragma once
#include <cstdint>

// A zero-filled block. Never returns null: when the heap is exhausted the
// program stops with a one-line message, because no caller checks.
void* mem_alloc(uint32_t bytes);
// Accepts null without effect. Returns the heap's success flag.
bool mem_free(void* block);

// Formats (printf-style, fixed texts only) into a 1024-byte buffer and writes
// the bytes unchanged to standard output. Returns the bytes written.
int32_t con_print(const char* format, ...);

// Nearest integer, ties to even (the processor's default rounding mode).
int64_t round_to_int(double value);
