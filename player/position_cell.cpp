/*
 * Lets one thread publish a block's order, row, time and block number, and lets any thread read
 * all four as one snapshot. The writer makes the sequence odd while it stores the fields. A reader
 * keeps retrying until it sees the same even sequence before and after its loads.
 */
#include "player/position_cell.h"

namespace {

uint64_t pack(const BlockInfo& info) {
    // Order goes in bits 0–7 and row in bits 8–15; the time's low 32 bits go in bits 32–63. For
    // example, order 3 and row 16 pack to 0x1003.
    return uint64_t(info.order) | uint64_t(info.row) << 8 | uint64_t(uint32_t(info.time_ms)) << 32;
}

}  // namespace

void position_publish(PositionCell* cell, const BlockInfo& info, int64_t block) {
    const uint32_t s = cell->sequence.load(std::memory_order_relaxed);
    // The counter stays odd until the final store below. A relaxed load is enough here because
    // only the publishing thread stores the counter.
    cell->sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    cell->where.store(pack(info), std::memory_order_relaxed);
    cell->block.store(block, std::memory_order_relaxed);
    cell->sequence.store(s + 2, std::memory_order_release);
}

void position_clear(PositionCell* cell) { position_publish(cell, BlockInfo{}, 0); }

void position_read(const PositionCell* cell, XmrPosition* position) {
    for (;;) {
        const uint32_t before = cell->sequence.load(std::memory_order_acquire);
        const uint64_t where = cell->where.load(std::memory_order_relaxed);
        const int64_t block = cell->block.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t after = cell->sequence.load(std::memory_order_relaxed);
        // An odd or changed count means a publish overlapped the loads, so they are read again.
        if (before == after && (before & 1) == 0) {
            position->order = int32_t(where & 0xff);
            position->row = int32_t((where >> 8) & 0xff);
            position->time_ms = int32_t(uint32_t(where >> 32));
            position->block = block;
            return;
        }
    }
}
