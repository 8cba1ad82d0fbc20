// An audio device for tests. Its byte position moves only when the test moves
// it, and every byte it "plays" on the way is recorded, so tests can compare
// what was heard with an offline render.
#pragma once
#include <cstdint>
#include <vector>

struct AudioBackend;

const AudioBackend* test_device_backend();
// Resets the device's recording and settings; the next open fails when
// available is false (no device).
void test_device_reset(bool available = true, uint32_t start_position = 0);
// Plays bytes from the current position: records them from the ring, then
// moves the position (so the refill thread may overwrite them only after).
void test_device_play(uint32_t bytes);
// Moves the position without recording (a device that runs ahead unheard).
void test_device_skip(uint32_t bytes);
// The device goes away: it reports itself lost, and opening it fails until
// test_device_return. Opened again, it starts afresh at the start position.
void test_device_lose();
void test_device_return();
// The next count writes (starts of play) fail.
void test_device_fail_writes(int32_t count);
uint32_t test_device_position();
bool test_device_is_open();
bool test_device_started();
int32_t test_device_opens();  // attempts to open it, failed or not
const std::vector<uint8_t>& test_device_recording();
