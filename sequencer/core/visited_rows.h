// The rows a length walk of the tracker core has entered, each with the
// loop state it was entered in (the format's pattern loops: their counters
// and rows): a row entered again in a state seen before is where a pass
// ends. Only length.cpp uses it.
#pragma once
#include <cstdint>

#include "base/config.h"

// Every channel's loop row and counter, two bytes a channel.
struct LoopState {
    uint8_t bytes[2 * MAX_CHANNELS];
};

// Two tables that grow by doubling, kept at most half full: the distinct
// loop states, and the entered rows as (state, order, row) keys.
struct VisitedRows {
    LoopState* states;
    uint32_t state_count, state_capacity;
    uint32_t* state_slots;  // index + 1 into states, 0 empty; twice state_capacity
    uint64_t* keys;         // key + 1, 0 empty
    uint32_t key_count, key_capacity;
};

enum VisitResult : uint8_t { VISIT_NEW, VISIT_SEEN, VISIT_NO_MEMORY };

// Records the row as entered in the state; says whether it was already.
VisitResult visited_rows_enter(VisitedRows* v, int32_t order, int32_t row, const LoopState& state);
// Forgets every row, keeping the states and the storage.
void visited_rows_forget(VisitedRows* v);
void visited_rows_free(VisitedRows* v);
