/*
 * Divides the file size by the policy's bytes per thread and caps the quotient, unless the file is
 * too small or the policy fixes a count.
 */
#include "calfile/input/calfile_threading.hpp"

namespace veltrim {

std::size_t calfile_thread_count(std::uint64_t bytes)
{
    const FileThreading& threading = threading_policy.get().file;
    if (bytes < threading.min_threaded_bytes)
        return 0;
    constexpr std::size_t most = max_worker_helpers + 1;
    // A fixed count skips the processor and most_threads caps, and a fixed 1 is returned as 1, not
    // 0.
    if (threading.threads != 0)
        return threading.threads < most ? threading.threads : most;
    std::uint64_t threads = threading.min_bytes_per_thread == 0
                                ? most
                                : bytes / threading.min_bytes_per_thread;
    const std::size_t processors = usable_processors();
    if (threads > processors)
        threads = processors;
    if (threading.most_threads != 0 && threads > threading.most_threads)
        threads = threading.most_threads;
    if (threads > most)
        threads = most;
    return threads <= 1 ? 0 : static_cast<std::size_t>(threads);
}

}  // namespace veltrim
