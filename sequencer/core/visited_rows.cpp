// The entered rows of a length walk and the loop states they were entered
// in: open-addressed tables on the engine's heap that double when half full.
#include "sequencer/core/visited_rows.h"

#include <cstring>

#include "base/alloc.h"

namespace {

// Both first capacities are powers of two and every growth doubles them, so masking with capacity
// - 1 in the probe loops always lands inside the table.
constexpr uint32_t FIRST_STATES = 16;
constexpr uint32_t FIRST_KEYS = 1024;

uint64_t mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15u;
    x ^= x >> 29;
    return x;
}

uint64_t state_hash(const LoopState& s) {
    uint64_t h = 0xCBF29CE484222325u;
    for (uint8_t b : s.bytes) h = (h ^ b) * 0x100000001B3u;
    return mix(h);
}

// The slot of the state in the index, or of the empty slot where it goes.
uint32_t state_slot(const VisitedRows* v, const LoopState& s, uint32_t slots) {
    // Linear probing over an index with twice state_capacity slots. Entries hold state index + 1,
    // so 0 marks an empty slot. At most state_capacity states fill the 2 x state_capacity slots,
    // so the loop always meets an empty slot.
    uint32_t i = uint32_t(state_hash(s)) & (slots - 1);
    while (v->state_slots[i] != 0 &&
           std::memcmp(v->states[v->state_slots[i] - 1].bytes, s.bytes, sizeof s.bytes) != 0)
        i = (i + 1) & (slots - 1);
    return i;
}

bool grow_states(VisitedRows* v) {
    // Capacity runs 16, 32, 64 and so on; this is called only when state_count has reached it.
    const uint32_t capacity = v->state_capacity ? v->state_capacity * 2 : FIRST_STATES;
    auto* states = static_cast<LoopState*>(mem_try_alloc(uint64_t(capacity) * sizeof(LoopState)));
    auto* slots = static_cast<uint32_t*>(mem_try_alloc(uint64_t(capacity) * 2 * sizeof(uint32_t)));
    // On failure only the new blocks are released; the old tables stay in v unchanged and usable.
    if (!states || !slots) {
        mem_free(states);
        mem_free(slots);
        return false;
    }
    if (v->state_count) std::memcpy(states, v->states, v->state_count * sizeof(LoopState));
    mem_free(v->states);
    mem_free(v->state_slots);
    v->states = states;
    v->state_slots = slots;
    v->state_capacity = capacity;
    // Re-inserts every copied state into the fresh index as n + 1, so numbers handed out earlier
    // keep their meaning.
    for (uint32_t n = 0; n < v->state_count; ++n) slots[state_slot(v, states[n], capacity * 2)] = n + 1;
    return true;
}

// The state's number, added if new; -1 when out of memory.
int64_t state_number(VisitedRows* v, const LoopState& s) {
    // Growing first makes sure a new state has both a free entry and a free slot.
    if (v->state_count == v->state_capacity && !grow_states(v)) return -1;
    const uint32_t slot = state_slot(v, s, v->state_capacity * 2);
    if (v->state_slots[slot] == 0) {
        v->states[v->state_count] = s;
        // The first state seen is stored as 1 and returned as number 0.
        v->state_slots[slot] = ++v->state_count;
    }
    return v->state_slots[slot] - 1;
}

uint32_t key_slot(const uint64_t* keys, uint64_t stored, uint32_t capacity) {
    uint32_t i = uint32_t(mix(stored)) & (capacity - 1);
    while (keys[i] != 0 && keys[i] != stored) i = (i + 1) & (capacity - 1);
    return i;
}

bool grow_keys(VisitedRows* v) {
    // Every nonzero key is rehashed into the doubled table. Keys never move between tables
    // otherwise.
    const uint32_t capacity = v->key_capacity ? v->key_capacity * 2 : FIRST_KEYS;
    auto* keys = static_cast<uint64_t*>(mem_try_alloc(uint64_t(capacity) * sizeof(uint64_t)));
    if (!keys) return false;
    for (uint32_t i = 0; i < v->key_capacity; ++i)
        if (v->keys[i] != 0) keys[key_slot(keys, v->keys[i], capacity)] = v->keys[i];
    mem_free(v->keys);
    v->keys = keys;
    v->key_capacity = capacity;
    return true;
}

}  // namespace

VisitResult visited_rows_enter(VisitedRows* v, int32_t order, int32_t row, const LoopState& state) {
    const int64_t number = state_number(v, state);
    if (number < 0) return VISIT_NO_MEMORY;
    // This keeps the keys at most half full. At 1024 slots, growth comes when key_count is 512. It
    // grows even if the row turns out to be already present.
    if (2 * (v->key_count + 1) > v->key_capacity && !grow_keys(v)) return VISIT_NO_MEMORY;
    // Only the low 8 bits of order and row are kept. For example, number 2, order 3, row 5 gives
    // (131072 | 768 | 5) + 1 = 131846; the + 1 keeps 0 free for empty.
    const uint64_t stored = ((uint64_t(number) << 16 | uint64_t(order & 255) << 8 | uint64_t(row & 255))) + 1;
    const uint32_t slot = key_slot(v->keys, stored, v->key_capacity);
    if (v->keys[slot] != 0) return VISIT_SEEN;
    v->keys[slot] = stored;
    v->key_count += 1;
    return VISIT_NEW;
}

void visited_rows_forget(VisitedRows* v) {
    // Only the keys are cleared, so state numbers and both capacities carry over to the next pass.
    if (v->keys) std::memset(v->keys, 0, v->key_capacity * sizeof(uint64_t));
    v->key_count = 0;
}

void visited_rows_free(VisitedRows* v) {
    mem_free(v->states);
    mem_free(v->state_slots);
    // Resetting to an empty struct lets a later enter start again from the first capacities.
    mem_free(v->keys);
    *v = VisitedRows{};
}
