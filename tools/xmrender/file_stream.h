// A stream over a real file for the stream table, with the memory stream's
// rules at the ends: reads stop at the end, seeks stay inside the file.
#pragma once
#include <cstdint>

void* file_stream_open(const char* name);
void file_stream_close(void* handle);
int32_t file_stream_read(void* buffer, int32_t count, void* handle);
void file_stream_seek(void* handle, int32_t offset, uint8_t mode);
int32_t file_stream_tell(void* handle);
