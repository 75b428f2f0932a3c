#pragma once

// veltrim-inspect's analysis: a long series reduced to the columns of a
// plot.

#include <cstddef>
#include <span>
#include <vector>

namespace veltrim::inspect {

// The finite extremes of one pixel column's share of a series.
struct ColumnRange {
    float low = 0.0F;
    float high = 0.0F;
    bool any = false;  // false: the share held no finite value
};

// Splits `values` into `columns` consecutive shares, share c holding the
// indices from c·n/columns up to (c+1)·n/columns, n = values.size(), and
// keeps the smallest and greatest finite value of each.  One pass over the
// values, so a picture of any table costs time in proportion to its length.
//   values:  the series, any length
//   columns: the number of shares, at least 1; with more columns than
//            values some shares are empty
std::vector<ColumnRange> column_ranges(std::span<const float> values, std::size_t columns);

// The first index of share `column` of a series of `count` values.
std::size_t column_start(std::size_t column, std::size_t count, std::size_t columns);

}  // namespace veltrim::inspect
