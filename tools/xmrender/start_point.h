// xmrender --start: where rendering begins, a time of the song or the first
// play of an order's row, and the seek that goes there.
#pragma once
#include <cstdint>

#include "xmring.h"

struct StartPoint {
    bool at_row;     // order and row, else seconds
    double seconds;
    int32_t order, row;
};

// "12.5" or "12.5s" (seconds), "1m30s" or "1m2.5s" (minutes and seconds), or "3:16"
// (order 3, row 16). False when the text is none of these.
bool parse_start(const char* text, StartPoint* start);

// Moves the player there; false when one pass of the song never plays the
// row, or the seek finds no memory.
bool seek_to_start(XmrPlayer* player, const StartPoint& start, int32_t rate);
