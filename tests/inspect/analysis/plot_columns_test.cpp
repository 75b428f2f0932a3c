// The plot's column extremes, held to a plain twin on random and hostile
// series.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "inspect/analysis/plot_columns.hpp"

namespace veltrim::inspect {
namespace {

// The plain twin: each column's share taken by its own bounds.
std::vector<ColumnRange> plain_column_ranges(const std::vector<float>& values, std::size_t columns)
{
    std::vector<ColumnRange> ranges;
    for (std::size_t c = 0; c < columns; ++c) {
        // Each column ends where the next begins, so every value falls into exactly one: 5 values
        // over 2 columns are cut into [0, 2) and [2, 5). With fewer values than columns some
        // shares are empty: 2 values over 3 columns give [0, 0), [0, 1) and [1, 2).
        const std::size_t begin = c * values.size() / columns;
        const std::size_t end = (c + 1) * values.size() / columns;
        ColumnRange range;
        for (std::size_t i = begin; i < end; ++i) {
            // NaN and the infinities are passed over, so a column that holds nothing else ends
            // with `any` false, like an empty one.
            if (!std::isfinite(values[i]))
                continue;
            // The first finite value sets both bounds, so what low and high held before it never
            // counts.
            range.low = range.any ? std::min(range.low, values[i]) : values[i];
            range.high = range.any ? std::max(range.high, values[i]) : values[i];
            range.any = true;
        }
        ranges.push_back(range);
    }
    return ranges;
}

TEST(ColumnRanges, EqualTheirPlainTwinOnRandomAndHostileSeries)
{
    // A fixed seed gives the same series on every run, so a reported round and column can be found
    // again.
    std::mt19937 generator(11);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0F,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min()};
    for (int round = 0; round < 300; ++round) {
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 5000)(generator);
        // At least one column, as the twin divides by the number; the count above may be 0.
        const std::size_t columns = std::uniform_int_distribution<std::size_t>(1, 1000)(generator);
        std::vector<float> values(count);
        for (float& value : values) {
            // Of 21 equal picks, 0 to 6 index the specials, so about a third of the values are
            // hostile.
            const int pick = std::uniform_int_distribution<int>(0, 20)(generator);
            value = pick < 7 ? specials[pick]
                             : std::uniform_real_distribution<float>(-1e6F, 1e6F)(generator);
        }
        const std::vector<ColumnRange> fast = column_ranges(values, columns);
        const std::vector<ColumnRange> plain = plain_column_ranges(values, columns);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t c = 0; c < columns; ++c) {
            ASSERT_EQ(fast[c].any, plain[c].any) << round << " " << c;
            // Without a finite value the bounds mean nothing and are not compared.
            if (fast[c].any) {
                ASSERT_EQ(fast[c].low, plain[c].low) << round << " " << c;
                ASSERT_EQ(fast[c].high, plain[c].high) << round << " " << c;
            }
            ASSERT_EQ(column_start(c, count, columns), c * count / columns);
        }
    }
}

}  // namespace
}  // namespace veltrim::inspect
