// The player's console output: printf-style formatting of fixed texts into a
// 1024-byte buffer, written unchanged to standard output.
#pragma once
#include <cstdint>

// Returns the bytes written.
int32_t con_print(const char* format, ...);
