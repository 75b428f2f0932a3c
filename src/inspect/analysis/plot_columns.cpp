/*
 * Cuts a series into consecutive shares by integer division and walks it once, the index running
 * on from share to share, so no value is looked at twice.
 */
#include "inspect/analysis/plot_columns.hpp"

#include <cmath>
#include <cstdint>

namespace veltrim::inspect {

std::size_t column_start(std::size_t column, std::size_t count, std::size_t columns)
{
    // A few thousand columns times any table that fits in memory stays far
    // below 2^64.
    const std::uint64_t product = static_cast<std::uint64_t>(column) * count;
    // For 10 values in 4 columns the starts are 0, 2, 5 and 7, and column 4 gives 10, so the last
    // share ends with the series.
    return static_cast<std::size_t>(product / columns);
}

std::vector<ColumnRange> column_ranges(std::span<const float> values, std::size_t columns)
{
    std::vector<ColumnRange> ranges(columns);
    std::size_t index = 0;
    for (std::size_t column = 0; column < columns; ++column) {
        const std::size_t end = column_start(column + 1, values.size(), columns);
        ColumnRange& range = ranges[column];
        for (; index < end; ++index) {
            const float value = values[index];
            if (!std::isfinite(value))
                continue;
            if (!range.any) {
                // The first finite value sets both ends, so the initial zeros never pass for an
                // extreme.
                range = {value, value, true};
            } else {
                range.low = value < range.low ? value : range.low;
                range.high = value > range.high ? value : range.high;
            }
        }
    }
    return ranges;
}

}  // namespace veltrim::inspect
