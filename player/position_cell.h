// A position published by one thread and read whole by any other: a sequence
// counter around the fields (odd while they change), so a reader never sees
// the order of one block with the row or time of another. Used by player
// contexts and by device playback for its queries.
#pragma once
#include <atomic>
#include <cstdint>

#include "xmring.h"

struct PositionCell {
    std::atomic<uint32_t> sequence;
    std::atomic<uint64_t> where;  // order, row and time packed
    std::atomic<int64_t> block;
};

void position_publish(PositionCell* cell, const BlockInfo& info, int64_t block);
void position_clear(PositionCell* cell);
void position_read(const PositionCell* cell, XmrPosition* position);
