/*
 * Runs the test backend over one shared TestDevice. Playback's calls through the table set its
 * open, started and ring state. The test's functions set availability, move the byte position and
 * record ring bytes. An open puts the position at the start position, and a write adds its from
 * offset to it.
 */
#include "platform/test_device/audio_test_device.h"

#include <atomic>

#include "platform/platform.h"

namespace {

// Atomic throughout: a playback that lost its device opens it again from its
// own thread while the test plays and asks.
struct TestDevice {
    std::atomic<bool> available{true};
    std::atomic<bool> open{false};
    std::atomic<bool> lost{false};
    std::atomic<int32_t> writes_to_fail{0};
    std::atomic<int32_t> opens{0};
    std::atomic<bool> started{false};
    std::atomic<const uint8_t*> ring{nullptr};
    std::atomic<uint32_t> ring_bytes{0};
    uint32_t start_position = 0;
    std::atomic<uint32_t> position{0};
    std::vector<uint8_t> recording;
};

TestDevice device;
// Its address is the handle td_open returns; no other call reads its device argument.
int token;

void* td_open(const AudioFormat*) {
    ++device.opens;
    // Every attempt counts, even one refused because no device is available or one is already
    // open.
    if (!device.available || device.open) return nullptr;
    device.open = true;
    device.started = false;
    device.position.store(device.start_position);
    return &token;
}
void td_prepare(void*, void* pcm, uint32_t bytes) {
    device.ring = static_cast<const uint8_t*>(pcm);
    device.ring_bytes = bytes;
}
bool td_write(void*, uint32_t from) {
    // A failed write uses up one counted failure and leaves the position and started flag as they
    // were.
    if (device.writes_to_fail.load() > 0) {
        device.writes_to_fail.fetch_sub(1);
        return false;
    }
    device.position.fetch_add(from);
    device.started = true;
    return true;
}
uint32_t td_position(void*) { return device.position.load(std::memory_order_acquire); }
// The position stays where it was; only test_device_play stops recording.
void td_reset(void*) { device.started = false; }
void td_unprepare(void*) {
    device.ring = nullptr;
    device.ring_bytes = 0;
}
void td_close(void*) {
    device.open = false;
    // Closing clears lost, so a device reopened after test_device_return does not start out lost.
    device.lost.store(false);
}
bool td_lost(void*) { return device.lost.load(std::memory_order_acquire); }

const AudioBackend backend = {td_open, td_prepare, td_write, td_position,
                              td_reset, td_unprepare, td_close, td_lost};

}  // namespace

const AudioBackend* test_device_backend() { return &backend; }

// Leaves open, started and the ring as they are.
void test_device_reset(bool available, uint32_t start_position) {
    device.available = available;
    device.start_position = start_position;
    device.position.store(start_position);
    device.recording.clear();
    device.lost.store(false);
    device.writes_to_fail = 0;
    device.opens = 0;
}

void test_device_lose() {
    device.available = false;
    device.lost.store(true, std::memory_order_release);
}

void test_device_return() { device.available = true; }

void test_device_fail_writes(int32_t count) { device.writes_to_fail = count; }

void test_device_play(uint32_t bytes) {
    uint32_t pos = device.position.load(std::memory_order_relaxed);
    const uint8_t* ring = device.ring.load();
    const uint32_t ring_bytes = device.ring_bytes.load();
    // When it is not started or has no ring prepared, the position still moves but nothing is
    // recorded.
    if (device.started && ring && ring_bytes) {
        for (uint32_t i = 0; i < bytes; ++i) {
            // The ring loops, so the byte heard is at the position modulo its
            // length, counted from the start of the first pass.
            uint32_t played = pos - device.start_position + i;
            // For example, with start 0 and a write from 8 into a 16-byte ring, bytes 8 to 15 are
            // recorded, then byte 0.
            uint64_t absolute = uint64_t(device.start_position) + played;
            device.recording.push_back(ring[absolute % ring_bytes]);
        }
    }
    device.position.store(pos + bytes, std::memory_order_release);
}

void test_device_skip(uint32_t bytes) {
    device.position.fetch_add(bytes, std::memory_order_release);
}

uint32_t test_device_position() { return device.position.load(); }
bool test_device_is_open() { return device.open; }
bool test_device_started() { return device.started; }
int32_t test_device_opens() { return device.opens; }
const std::vector<uint8_t>& test_device_recording() { return device.recording; }
