#include "calfile/input/calfile_threading.hpp"

namespace veltrim {
namespace {

// Measured on a 15-core virtual machine, over a file of a million lines
// (49 MB): the plain scan took 80 to 90 ms, the threaded one 35 to 50 ms.
// Below a few megabytes the start of the threads costs about what they
// save, and a device's table of a few thousand lines never starts one.
// Above, each thread is worth its start from half a megabyte on: a 5 MB
// file took 3 ms on nine threads against 7 ms on two.
//
// The copy gains less: one thread writes the update file out in order, and
// its write(2) calls alone take 17 to 25 ms of the 33 MB copy.  With the
// threads kept from the read, the copy took 21 to 35 ms against the plain
// copy's 41 to 70, and a whole run on a 5 MB file 12.1 ms against 13.1.
constexpr CalfileThreading default_threading = {
    4u << 20,
    512u << 10,
    0,
    0,
    128u << 10,
    4u << 20,
    256u << 10,
    0,
    pthread_create,
};

CalfileThreading threading_in_force = default_threading;

}  // namespace

const CalfileThreading& calfile_threading()
{
    return threading_in_force;
}

const CalfileThreading& default_calfile_threading()
{
    return default_threading;
}

CalfileThreading replace_calfile_threading(const CalfileThreading& threading)
{
    const CalfileThreading replaced = threading_in_force;
    threading_in_force = threading;
    return replaced;
}

std::size_t calfile_thread_count(std::uint64_t bytes)
{
    const CalfileThreading& threading = calfile_threading();
    if (bytes < threading.min_threaded_bytes)
        return 0;
    constexpr std::size_t most = max_worker_helpers + 1;
    if (threading.threads != 0)
        return threading.threads < most ? threading.threads : most;
    std::uint64_t threads = threading.min_bytes_per_thread == 0
                                ? most
                                : bytes / threading.min_bytes_per_thread;
    const std::size_t processors = usable_processors();
    if (threads > processors)
        threads = processors;
    if (threads > most)
        threads = most;
    return threads <= 1 ? 0 : static_cast<std::size_t>(threads);
}

}  // namespace veltrim
