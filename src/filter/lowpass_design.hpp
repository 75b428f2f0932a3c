#pragma once

// The design of the low-pass taps from a tap count and a cutoff.

#include <cstdint>

#include "common/float_series.hpp"

namespace veltrim {

// design_lowpass_taps: windowed-sinc low-pass FIR taps.
//
//   taps    number of taps N to append.  The tool passes even counts from 32
//           to 1000; a count of zero or less appends nothing.
//   cutoff  cutoff frequency as a fraction of the sampling rate (0.5 is half
//           the sampling rate).  Any float is taken: a negative cutoff gives
//           the taps of its absolute value, not-a-number or an infinity gives
//           not-a-number taps.
//   out     series the N taps are appended to, tap 0 first.  The tool passes
//           an empty one.
//
// The ideal response, centred on (N-1)/2, is shaped by a Hamming window and
// scaled so that the taps sum to one (up to float rounding): unit gain at zero
// frequency.  Every step runs in the precision the calibration data was
// specified with, so the taps are the same bits on every build; only their
// last bits follow the C library's sin and cos.
void design_lowpass_taps(std::int32_t taps, float cutoff, FloatSeries& out);

}  // namespace veltrim
