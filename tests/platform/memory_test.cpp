// SPDX-License-Identifier: MIT
// The one allocation function and its hook, and the helpers through which
// owners grow their arrays: what a failure leaves, what the hook counts.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::to_hex;

TEST(GrownCapacity, GrowsByHalfAtLeastToNeededAndWithinLimit) {
    struct Case {
        std::uint64_t current, needed, limit, want;
    };
    const Case cases[] = {
        {0, 5, 100, 5},      // nothing yet: exactly what is needed
        {10, 11, 100, 15},   // half as much again
        {10, 20, 100, 20},   // more than half as much again is needed
        {80, 90, 100, 100},  // the limit caps the growth
        {80, 100, 100, 100},
        {10, 101, 100, 0},  // nothing within the limit holds it
        {0, 0, 0, 0},
        {UINT64_MAX / 2, UINT64_MAX / 2 + 1, UINT64_MAX, UINT64_MAX / 2 + UINT64_MAX / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.needed << " " << c.limit);
        EXPECT_EQ(lexcrib::grown_capacity(c.current, c.needed, c.limit), c.want);
    }
}

TEST(SetArraySize, KeepsElementsAndFillsNewOnes) {
    std::int32_t* array = nullptr;
    std::uint32_t alloc = 0;
    ASSERT_TRUE(lexcrib::set_array_size(array, alloc, 3u, std::int32_t{-1}));
    EXPECT_EQ(alloc, 3u);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(array[i], -1);
        array[i] = i * 10;
    }
    ASSERT_TRUE(lexcrib::set_array_size(array, alloc, 7u, std::int32_t{-1}));
    EXPECT_EQ(alloc, 7u);
    EXPECT_EQ(std::vector<std::int32_t>(array, array + 7),
              (std::vector<std::int32_t>{0, 10, 20, -1, -1, -1, -1}));
    // Shrinking keeps the elements that stay.
    ASSERT_TRUE(lexcrib::set_array_size(array, alloc, 2u, std::int32_t{-1}));
    EXPECT_EQ(alloc, 2u);
    EXPECT_EQ(std::vector<std::int32_t>(array, array + 2), (std::vector<std::int32_t>{0, 10}));
    // Size 0 releases the array.
    ASSERT_TRUE(lexcrib::set_array_size(array, alloc, 0u, std::int32_t{-1}));
    EXPECT_EQ(alloc, 0u);
    EXPECT_EQ(array, nullptr);
}

TEST(SetArraySize, FailedGrowthChangesNothing) {
    std::uint8_t* array = nullptr;
    std::uint32_t alloc = 0;
    ASSERT_TRUE(lexcrib::set_array_size(array, alloc, 4u, std::uint8_t{7}));
    std::uint8_t* const before = array;
    lexcrib::fail_nth_allocation(1);
    EXPECT_FALSE(lexcrib::set_array_size(array, alloc, 4096u, std::uint8_t{0}));
    lexcrib::fail_nth_allocation(0);
    EXPECT_EQ(array, before);
    EXPECT_EQ(alloc, 4u);
    EXPECT_EQ(to_hex(Bytes(array, array + 4)), "07 07 07 07");
    lexcrib::mem_free(array);
}

TEST(ResizeArray, RefusesASizeThatCannotBeRepresented) {
    std::uint64_t* array = nullptr;
    ASSERT_TRUE(lexcrib::resize_array(array, 2));
    std::uint64_t* const before = array;
    const std::uint64_t calls = lexcrib::allocation_count();
    EXPECT_FALSE(lexcrib::resize_array(array, SIZE_MAX / sizeof(std::uint64_t) + 1));
    EXPECT_EQ(lexcrib::allocation_count(), calls);  // refused before asking for memory
    EXPECT_EQ(array, before);
    lexcrib::mem_free(array);
}

TEST(MemResize, FailsTheNthCallOnceAndCountsOnlyRealRequests) {
    const std::uint64_t start = lexcrib::allocation_count();
    lexcrib::fail_nth_allocation(2);
    void* first = lexcrib::mem_resize(nullptr, 8);
    void* second = lexcrib::mem_resize(nullptr, 8);
    void* third = lexcrib::mem_resize(nullptr, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(lexcrib::allocation_count(), start + 3);
    // A failed resize leaves the old block valid.
    static_cast<std::uint8_t*>(first)[0] = 0x42;
    lexcrib::fail_nth_allocation(1);
    EXPECT_EQ(lexcrib::mem_resize(first, 64), nullptr);
    EXPECT_EQ(static_cast<std::uint8_t*>(first)[0], 0x42);
    // Size 0 frees and is not counted.
    const std::uint64_t before_free = lexcrib::allocation_count();
    EXPECT_EQ(lexcrib::mem_resize(first, 0), nullptr);
    EXPECT_EQ(lexcrib::allocation_count(), before_free);
    lexcrib::fail_nth_allocation(0);
    lexcrib::mem_free(third);
}

TEST(MemNew, GivesAZeroedStructure) {
    struct Plain {
        std::int32_t a;
        void* p;
    };
    auto* plain = lexcrib::mem_new<Plain>();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->a, 0);
    EXPECT_EQ(plain->p, nullptr);
    lexcrib::mem_free(plain);
    lexcrib::fail_nth_allocation(1);
    EXPECT_EQ(lexcrib::mem_new<Plain>(), nullptr);
    lexcrib::fail_nth_allocation(0);
}

}  // namespace
