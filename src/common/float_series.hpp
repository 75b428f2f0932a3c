#pragma once

#include <vector>

namespace veltrim {

// The one container of the tool: a contiguous, growable run of 32-bit
// floats.  Taps, calibration values and filtered values all live in one.
using FloatSeries = std::vector<float>;

}  // namespace veltrim
