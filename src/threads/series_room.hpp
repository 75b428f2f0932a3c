#pragma once

// Room for a series the run is about to fill, taken from the helper
// threads when the memory is short.

#include <cstddef>

#include "common/float_series.hpp"

namespace veltrim {

// Reserves room for `count` values in `series`.  Short of memory, the
// threads of the WorkerPool alive are ended first, so that their stacks
// make room and the run goes on without them; where there is still none,
// std::bad_alloc reaches the driver.
void reserve_or_retire(FloatSeries& series, std::size_t count);

// The same, and has the kernel back the room's pages at once, for a series
// about to be written in full on one thread.
void reserve_for_writing(FloatSeries& series, std::size_t count);

}  // namespace veltrim
