#pragma once

// How the filter spreads its outputs over the worker threads.

#include <cstddef>

#include "filter/fir_scratch.hpp"
#include "filter/kernels/fir_kernel.hpp"
#include "threads/threading_policy.hpp"

namespace veltrim {

// The threads, the calling one included, that run_fir_kernel would use now
// for `output_count` outputs of `tap_count` taps: the slots its scratch
// wants.
std::size_t fir_thread_count(std::size_t output_count, std::size_t tap_count);

// Writes outputs 0 .. output_count-1 with `kernel`: on the calling thread
// for small calls, else in pieces taken in turn by the calling thread and
// up to usable_processors()-1 threads it starts, or that a WorkerPool keeps.  Pieces no thread takes,
// because it could not be started or is slow to run, fall to the others,
// so the calling thread alone finishes the work if need be.  The bits never
// depend on how the outputs were divided.  Each thread's kernel gets a slot
// of `scratch` for its own, or none (null) when there is no slot left or no
// scratch.
void run_fir_kernel(FirKernel kernel, const FirSpan& span, std::size_t output_count,
                    const FirScratch* scratch = nullptr);

}  // namespace veltrim
