#pragma once

#include <cstddef>
#include <cstdint>

#include "common/float_series.hpp"

namespace veltrim {

// run_update: designs the taps, reads the calibration values, pads and
// filters them, logs the error summation and, only when it exceeds
// `error_limit`, writes the update file.  Returns the exit status: EX_OK, or
// EX_IOERR when the update file could not be written.  The arguments are
// those that check_arguments accepted.
int run_update(std::int32_t taps, float cutoff, std::int32_t error_limit);

// Puts `copies` copies of the first value in front of `values` and as many
// copies of the last value behind it.  `values` must not be empty.
void edge_padding(FloatSeries& values, std::size_t copies);

// The float sum of |padded[i] - filtered[i]| for i = first .. first+count-1,
// in increasing order; both series are read at the same index.
float error_summation(const FloatSeries& padded, const FloatSeries& filtered,
                      std::size_t first, std::size_t count);

}  // namespace veltrim
