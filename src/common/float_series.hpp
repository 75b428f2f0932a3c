#pragma once

// The series of floats that every room passes on, and a reserve that
// reports a shortage of memory instead of throwing.

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace veltrim {

// The one container of the tool: a contiguous, growable run of 32-bit
// floats.  Taps, calibration values and filtered values all live in one.
using FloatSeries = std::vector<float>;

// Makes room in `series` for `count` values in all, as reserve() does, but
// tells of memory that cannot be had by its result, for a fast path that
// has a plainer one to fall back on.  On false the series is as it was.
[[nodiscard]] inline bool reserve_if_possible(FloatSeries& series, std::size_t count)
{
    try {
        series.reserve(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace veltrim
