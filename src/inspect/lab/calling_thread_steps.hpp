#pragma once

// veltrim-inspect's lab: keeps veltrim's reader, filter and writer on the
// thread that calls them while the lab spreads its own work over threads.

#include "common/seam.hpp"
#include "threads/threading_policy.hpp"

namespace veltrim::inspect {

// For its lifetime, the reader, the filter and the writer start no thread
// of their own, so that a sweep or a batch on N threads never runs more
// than N: each of its threads computes its tables alone.  The bits are the
// same either way.  Made and destroyed on one thread while no other runs.
class CallingThreadSteps {
public:
    CallingThreadSteps();
    ~CallingThreadSteps() = default;
    CallingThreadSteps(const CallingThreadSteps&) = delete;
    CallingThreadSteps& operator=(const CallingThreadSteps&) = delete;

private:
    ScopedOverride<ThreadingPolicy> calling_thread_;
};

}  // namespace veltrim::inspect
