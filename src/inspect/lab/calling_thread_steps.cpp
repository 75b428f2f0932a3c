#include "inspect/lab/calling_thread_steps.hpp"

#include <cstdint>
#include <limits>

namespace veltrim::inspect {

CallingThreadSteps::CallingThreadSteps()
    : fir_(fir_threading()), calfile_(calfile_threading())
{
    FirThreading fir = fir_;
    fir.min_threaded_macs = std::numeric_limits<std::size_t>::max();
    fir.min_pooled_macs = std::numeric_limits<std::size_t>::max();
    replace_fir_threading(fir);
    CalfileThreading calfile = calfile_;
    calfile.min_threaded_bytes = std::numeric_limits<std::uint64_t>::max();
    calfile.writer_min_threaded_bytes = std::numeric_limits<std::uint64_t>::max();
    replace_calfile_threading(calfile);
}

CallingThreadSteps::~CallingThreadSteps()
{
    replace_calfile_threading(calfile_);
    replace_fir_threading(fir_);
}

}  // namespace veltrim::inspect
