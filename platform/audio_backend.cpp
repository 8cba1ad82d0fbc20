/*
 * Returns the backend set by audio_set_backend, or the platform's own while none is set or after
 * null is set.
 */
#include <atomic>

#include "platform/platform.h"

static std::atomic<const AudioBackend*> selected_backend{nullptr};

const AudioBackend* audio_backend() {
    const AudioBackend* b = selected_backend.load(std::memory_order_acquire);
    return b ? b : audio_platform_backend();
}

void audio_set_backend(const AudioBackend* backend) {
    selected_backend.store(backend, std::memory_order_release);
}
