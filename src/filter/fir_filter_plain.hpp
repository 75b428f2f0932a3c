#pragma once

// The filter's plain twin, the reference that every fast path is held to.

#include "common/float_series.hpp"

namespace veltrim {

// fir_filter_plain: fir_filter computed the slow, obvious way, one sample at
// a time through the state of the transposed direct form.  Same arguments,
// limits and bits as fir_filter; the tests hold every fast path to it.
void fir_filter_plain(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output);

}  // namespace veltrim
