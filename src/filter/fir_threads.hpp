#pragma once

#include <pthread.h>

#include <cstddef>

#include "filter/fir_scratch.hpp"
#include "filter/kernels/fir_kernel.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {

// When and how fir_filter spreads its outputs over threads.
struct FirThreading {
    // Calls with fewer multiply-adds (outputs times taps) than this stay on
    // the calling thread.
    std::size_t min_threaded_macs;
    // Each thread gets at least this many multiply-adds, so that a call just
    // above the threshold starts only a few threads.
    std::size_t min_macs_per_thread;
    // The same two for the threads of a WorkerPool that are already
    // running: below min_threaded_macs, calls of this many and more are
    // spread over those, and no more are started.
    std::size_t min_pooled_macs;
    std::size_t min_macs_per_pooled_thread;
    // Starts a thread, as pthread_create(3) does; a test may put in one that
    // fails.
    int (*create_thread)(pthread_t* thread, const pthread_attr_t* attributes,
                         void* (*start)(void*), void* argument);
};

// The policy in force: the default unless a test has put in another.
const FirThreading& fir_threading();
const FirThreading& default_fir_threading();

// Puts `threading` in force and returns the policy it replaces.
FirThreading replace_fir_threading(const FirThreading& threading);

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
