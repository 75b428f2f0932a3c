/*
 * Checks that a ScopedOverride changes what a seam's get() returns only while it lives, putting
 * back the value it found, while initial() keeps the starting value.
 */
#include "common/seam.hpp"

#include <gtest/gtest.h>

namespace veltrim {
namespace {

// A seam of its own, so that nothing else the tests replace is touched.
constinit Seam<int> answer{42};

TEST(Seam, OverridesEndInTheReverseOrderOfTheirStart)
{
    EXPECT_EQ(answer.get(), 42);
    {
        const ScopedOverride outer(answer, 1);
        EXPECT_EQ(answer.get(), 1);
        {
            const ScopedOverride inner(answer, 2);
            EXPECT_EQ(answer.get(), 2);
            EXPECT_EQ(answer.initial(), 42);
        }
        EXPECT_EQ(answer.get(), 1);
    }
    EXPECT_EQ(answer.get(), 42);
    EXPECT_EQ(answer.initial(), 42);
}

TEST(Seam, AnOverrideEndsOnEveryWayOutOfItsScope)
{
    const auto leave_early = [](bool early) {
        const ScopedOverride overridden(answer, 7);
        if (early)
            return answer.get();
        // The sum is worked out before the override is destroyed: the caller gets 8, yet finds the
        // seam at 42.
        return answer.get() + 1;
    };
    EXPECT_EQ(leave_early(true), 7);
    EXPECT_EQ(answer.get(), 42);
    EXPECT_EQ(leave_early(false), 8);
    EXPECT_EQ(answer.get(), 42);
}

}  // namespace
}  // namespace veltrim
