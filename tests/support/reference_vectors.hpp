#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/float_series.hpp"

namespace veltrim::test {

// The directory of the test data, fixed by the build.
std::string test_data_path(const std::string& name);

// A reference series: one value a line as "index 0xBITS decimal", where
// BITS is the IEEE-754 single-precision pattern that is used; lines that
// start with '#' are comments.
FloatSeries load_reference_series(const std::string& name);

// The bit patterns of `series`: float results are compared bit for bit, and
// a mismatch is shown as the patterns that differ.
std::vector<std::uint32_t> bit_patterns(const FloatSeries& series);

}  // namespace veltrim::test
