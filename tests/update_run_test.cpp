/*
 * Checks edge_padding and error_summation on small in-memory series whose results can be worked
 * out by hand. The expected values are exactly representable as floats, so the comparisons need no
 * tolerance.
 */
#include "driver/update_run.hpp"

#include <gtest/gtest.h>

namespace veltrim {
namespace {

// Yields 1, 2, ..., count, so a value shifted by one place shows up as a mismatch.
FloatSeries counting(std::size_t count)
{
    FloatSeries values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i + 1);
    return values;
}

TEST(EdgePadding, PutsCopiesOfTheEndValuesOnBothSides)
{
    FloatSeries values = counting(100);
    edge_padding(values, 32);
    // Stops the test on a wrong size, before the loops index up to 163.
    ASSERT_EQ(values.size(), 164U);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(values[i], 1.0F) << i;
    // The original values move up by 32: index 32 holds 1 and index 131 holds 100.
    for (std::size_t i = 32; i < 132; ++i)
        EXPECT_EQ(values[i], static_cast<float>(i - 31)) << i;
    for (std::size_t i = 132; i < 164; ++i)
        EXPECT_EQ(values[i], 100.0F) << i;
}

TEST(EdgePadding, SingleValueFillsTheWholeSeries)
{
    FloatSeries values = {-2.5F};
    edge_padding(values, 1000);
    // 1000 copies on each side of the one value make 2001.
    EXPECT_EQ(values, FloatSeries(2001, -2.5F));
}

TEST(ErrorSummation, CoversOnlyTheWindowAndPairsEqualIndices)
{
    //                         window: indices 2 .. 4
    const FloatSeries padded = {100.0F, 100.0F, 1.0F, 2.0F, 3.0F, 100.0F};
    const FloatSeries filtered = {0.0F, 0.0F, 1.5F, 2.0F, 1.0F, 0.0F};
    // |1 - 1.5| + |2 - 2| + |3 - 1| = 2.5; including a neighbouring 100 would swamp this.
    EXPECT_EQ(error_summation(padded, filtered, 2, 3), 2.5F);
}

TEST(ErrorSummation, EveryStepIsRoundedToFloat)
{
    // Kept in double, the four ones would count; rounded at each step to
    // float, whose spacing at 1e8 is 8, they vanish.
    const FloatSeries padded = {1e8F, 1.0F, 1.0F, 1.0F, 1.0F};
    const FloatSeries filtered(5, 0.0F);
    EXPECT_EQ(error_summation(padded, filtered, 0, 5), 1e8F);
}

TEST(ErrorSummation, DifferencesCountByTheirSize)
{
    const FloatSeries padded = {-1.0F, 1.0F};
    const FloatSeries filtered = {1.0F, -1.0F};
    // Signed differences, -2 and 2, would cancel to 0.
    EXPECT_EQ(error_summation(padded, filtered, 0, 2), 4.0F);
}

}  // namespace
}  // namespace veltrim
