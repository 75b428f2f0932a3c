#pragma once

// The FIR filter of the tool: the fast filter that dispatches to a vector
// kernel on one thread or several.

#include <cstddef>

#include "common/float_series.hpp"
#include "common/tap_limits.hpp"
#include "filter/fir_scratch.hpp"

namespace veltrim {

// The tap counts fir_filter takes.
inline constexpr std::size_t fir_min_taps = static_cast<std::size_t>(filter_min_taps);
inline constexpr std::size_t fir_max_taps = static_cast<std::size_t>(max_taps);

// fir_filter: causal FIR filter in transposed direct form, from rest.
//
//   taps    coefficients h[0] .. h[N-1], fir_min_taps <= N <= fir_max_taps.
//   input   samples x[0] .. x[P-1], P >= 0.  Samples before x[0] count as 0.
//   output  a different series already holding exactly P elements; element i
//           is overwritten with y[i] = sum of h[k]*x[i-k] over k = 0 ..
//           min(i, N-1).  Its length is not changed.
//
// Every product and sum is a float operation rounded on its own, and the
// transposed form fixes their order: y[i] accumulates from the highest tap
// that meets a sample down to tap 0.  A call that breaks the limits above
// leaves the output untouched.
//
// The work goes to the widest vector kernel the processor has and, for very
// large calls only, to several threads; neither changes a bit of the result
// (see filter/kernels/fir_kernel_body.hpp).  Calls below the thread threshold
// allocate nothing.  The fastest blocks need some 80 KB of scratch for each
// thread, from `scratch`; without it, or for threads it has no slot for,
// the kernels go without, slower for many taps, with the same bits.
void fir_filter(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output);
void fir_filter(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output,
                const FirScratch& scratch);

// Outputs `first` .. `last`-1 of fir_filter alone, the same bits, on the
// calling thread whatever the threading policy says: for a look at a few
// outputs from any thread.  The rest of `output` is left as it was; a call
// that breaks the limits above, or with `last` past the input, leaves all of
// it untouched.
void fir_filter_outputs(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output,
                        std::size_t first, std::size_t last);

// Scratch for a call of fir_filter on `sample_count` samples with
// `tap_count` taps, a slot for every thread it would use; empty when the
// memory cannot be had.
FirScratch fir_scratch_for(std::size_t sample_count, std::size_t tap_count);

}  // namespace veltrim
