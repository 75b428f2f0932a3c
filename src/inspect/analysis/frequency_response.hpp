#pragma once

// veltrim-inspect's analysis: the filter's response, for the picture.

#include <cstddef>
#include <vector>

#include "common/float_series.hpp"

namespace veltrim::inspect {

struct ResponsePoint {
    double frequency = 0.0;  // fraction of the sampling rate, 0 to 0.5
    double decibels = 0.0;   // 20 log10 |H|; -inf where |H| is 0
};

// The magnitude response of the FIR filter `taps` at `intervals` + 1
// frequencies evenly spaced from 0 to half the sampling rate, both ends
// included.  Evaluated in double from the float taps; only for showing.
//   taps:      the filter's coefficients, tap 0 first; any count
//   intervals: number of steps between 0 and 0.5, at least 1
std::vector<ResponsePoint> magnitude_response(const FloatSeries& taps, std::size_t intervals);

}  // namespace veltrim::inspect
