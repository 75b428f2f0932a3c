#pragma once

// veltrim-inspect's lab: keeps veltrim's reader, filter and writer on the
// thread that calls them while the lab spreads its own work over threads.

#include "calfile/input/calfile_threading.hpp"
#include "filter/fir_threads.hpp"

namespace veltrim::inspect {

// For its lifetime, the reader, the filter and the writer start no thread
// of their own, so that a sweep or a batch on N threads never runs more
// than N: each of its threads computes its tables alone.  The bits are the
// same either way.  Made and destroyed on one thread while no other runs.
class CallingThreadSteps {
public:
    CallingThreadSteps();
    ~CallingThreadSteps();
    CallingThreadSteps(const CallingThreadSteps&) = delete;
    CallingThreadSteps& operator=(const CallingThreadSteps&) = delete;

private:
    FirThreading fir_;
    CalfileThreading calfile_;
};

}  // namespace veltrim::inspect
