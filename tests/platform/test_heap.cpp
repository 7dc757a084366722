// The far heap: a bounded pool; free memory is what is left of it.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(FarHeap, AllocationsCountAgainstThePool)
{
    plat_test_init();
    EXPECT_EQ(far_free_bytes(), FAR_HEAP_DEFAULT);
    far_heap_reset(1000);
    void *a = far_alloc(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(far_free_bytes(), 400u);
    EXPECT_EQ(far_alloc(401), nullptr);
    EXPECT_EQ(far_free_bytes(), 400u);   // a refused request takes nothing
    void *b = far_alloc(400);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(far_free_bytes(), 0u);
    EXPECT_EQ(far_alloc(1), nullptr);
    far_free(a);
    far_free(nullptr);
    EXPECT_EQ(far_free_bytes(), 600u);
    // Shrinking below what is in use leaves nothing free, not a wrapped count.
    far_heap_set_size(100);
    EXPECT_EQ(far_free_bytes(), 0u);
    EXPECT_EQ(far_alloc(1), nullptr);
    far_free(b);
    EXPECT_EQ(far_free_bytes(), 100u);
}

TEST(FarHeap, BlocksFromBeforeAResetNoLongerCount)
{
    plat_test_init();
    void *old = far_alloc(1000);
    ASSERT_NE(old, nullptr);
    far_heap_reset(4096);
    EXPECT_EQ(far_free_bytes(), 4096u);
    far_free(old);
    EXPECT_EQ(far_free_bytes(), 4096u);
}

} // namespace
