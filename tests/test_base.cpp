// The base every engine folder shares: rounding of reals, the zero-filled
// heap, and the configuration the geometry is derived from.
#include <gtest/gtest.h>

#include "base/alloc.h"
#include "base/config.h"
#include "base/rounding.h"

namespace {

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and negatives mirror this;
// 4294967296.5 checks that a result past 32 bits keeps its width.
TEST(Base, RoundToIntTiesToEven) {
    struct Case {
        double in;
        int64_t out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.4999999, 1},
                 {127.5, 128}, {63.75, 64}, {-0.4, 0}, {4294967296.5, 4294967296}};
    for (const Case& c : cases) EXPECT_EQ(round_to_int(c.in), c.out) << c.in;
}

// Odd sizes such as 3 and 7 check that every byte is zeroed, not only whole words.
TEST(Base, HeapBlocksAreZeroFilledAndNullFreesNothing) {
    for (uint32_t size : {1u, 3u, 4u, 7u, 1000u}) {
        auto* p = static_cast<uint8_t*>(mem_alloc(size));
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
        EXPECT_TRUE(mem_free(p));
    }
    EXPECT_TRUE(mem_free(nullptr));
}

TEST(Base, TryAllocRefusesWhatCannotExist) {
    // Both an all-ones 64-bit size and one byte past MEM_LARGEST_BLOCK must fail with null, while
    // a zero-byte request still returns a block to free.
    EXPECT_EQ(mem_try_alloc(~uint64_t(0)), nullptr);
    EXPECT_EQ(mem_try_alloc(MEM_LARGEST_BLOCK + 1), nullptr);
    void* p = mem_try_alloc(0);
    ASSERT_NE(p, nullptr);
    mem_free(p);
}

TEST(Base, GeometryOfTheRing) {
    EXPECT_EQ(BLOCK_FRAMES, 884);
    EXPECT_EQ(RING_BLOCKS, 100);
    // The ring holds RING_BLOCKS blocks of BLOCK_FRAMES frames: 100 × 884 = 88400.
    EXPECT_EQ(RING_FRAMES, 88400);
    EXPECT_EQ(RAMP_FRAMES, 128);
}

}  // namespace
