/*
 * Puts in force, for the lifetime of one object, a copy of the threading policy whose size
 * thresholds are set to the largest value their types hold, leaving its other settings as they
 * were.
 */
#include "inspect/lab/calling_thread_steps.hpp"

#include <cstdint>
#include <limits>

namespace veltrim::inspect {
namespace {

// The policy in force, with every threshold out of reach.
ThreadingPolicy on_the_calling_thread()
{
    ThreadingPolicy policy = threading_policy.get();
    policy.filter.min_threaded_macs = std::numeric_limits<std::size_t>::max();
    policy.filter.min_pooled_macs = std::numeric_limits<std::size_t>::max();
    policy.file.min_threaded_bytes = std::numeric_limits<std::uint64_t>::max();
    policy.file.writer_min_threaded_bytes = std::numeric_limits<std::uint64_t>::max();
    return policy;
}

}  // namespace

// The copy is made before the override begins, so it builds on the policy then in force.
CallingThreadSteps::CallingThreadSteps() : calling_thread_(threading_policy, on_the_calling_thread())
{
}

}  // namespace veltrim::inspect
