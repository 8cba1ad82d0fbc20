// A host's stream over an image in memory, the way a host hands the engine
// its own read/seek/tell: it delivers at most `chunk` bytes a read, keeps the
// memory stream's rules at the ends, and counts its calls.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xmring.h"

namespace xmtest {

struct HostStream {
    const std::vector<uint8_t>* image;
    int64_t pos = 0;
    int32_t chunk = 1 << 30;
    int reads = 0, seeks = 0;
};

inline int32_t host_read(void* user, void* buffer, int32_t count) {
    auto* s = static_cast<HostStream*>(user);
    s->reads += 1;
    const int64_t n = std::min<int64_t>({count, s->chunk, int64_t(s->image->size()) - s->pos});
    if (n <= 0) return 0;
    std::memcpy(buffer, s->image->data() + s->pos, size_t(n));
    s->pos += n;
    return int32_t(n);
}

inline void host_seek(void* user, int64_t offset, int32_t mode) {
    auto* s = static_cast<HostStream*>(user);
    s->seeks += 1;
    const int64_t size = int64_t(s->image->size());
    const int64_t pos = mode == 0 ? offset : mode == 1 ? s->pos + offset : size + offset;
    s->pos = std::clamp<int64_t>(pos, 0, size);
}

inline int64_t host_tell(void* user) { return static_cast<HostStream*>(user)->pos; }

inline XmrStream xmr_stream_of(HostStream* s) { return XmrStream{host_read, host_seek, host_tell, s}; }

}  // namespace xmtest
