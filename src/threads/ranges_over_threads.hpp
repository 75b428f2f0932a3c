#pragma once

// One job cut into ranges and spread over the worker threads: each thread
// claims the next range nobody has claimed until none is left or one has
// gone wrong, and the outcome of the whole job comes from those of its
// ranges.  The threaded read and the copy's measuring pass both run on it.

#include <cstddef>

#include "threads/worker_threads.hpp"

namespace veltrim {

// What became of one range, or of the whole job.
enum class RangeOutcome : unsigned char {
    done,     // handled
    unusual,  // holds what the threaded path leaves to the plain one
    failed,   // a read failed
};

// Handles range `range` of the job at `job`.  `worker` numbers the thread
// among those taking part, from 0 up to the thread count less one, so that
// each can use a buffer of its own: it is the same for every range a
// thread takes.
using RangeTask = RangeOutcome (*)(void* job, std::size_t range, std::size_t worker);

// Runs task(job, r, worker) for each range r in 0 .. range_count-1 on the
// calling thread and up to `threads` - 1 helpers started with `create` (see
// run_on_threads); ranges no helper takes fall to the others.  Once a range
// ends other than done, no further range is taken.  Returns failed when any
// range failed, wherever it lay; else unusual when any range was not done,
// an untaken one included; else done.
[[nodiscard]] RangeOutcome run_over_ranges(std::size_t range_count, std::size_t threads,
                                           RangeTask task, void* job, CreateThread create);

}  // namespace veltrim
