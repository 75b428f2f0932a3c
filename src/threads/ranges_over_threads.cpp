#include "threads/ranges_over_threads.hpp"

#include <atomic>

namespace veltrim {
namespace {

// What the threads of one job share.  The counters are only ever added to;
// the outcome is read by the calling thread once every helper has
// returned, which orders their writes before it.
struct Claims {
    RangeTask task;
    void* job;
    std::size_t range_count;
    std::atomic<std::size_t> next_worker;
    std::atomic<std::size_t> next_range;
    std::atomic<std::size_t> done;
    std::atomic<bool> failed;
    std::atomic<bool> stop;
};

void claim_ranges(void* argument)
{
    Claims& claims = *static_cast<Claims*>(argument);
    const std::size_t worker = claims.next_worker.fetch_add(1, std::memory_order_relaxed);
    while (!claims.stop.load(std::memory_order_relaxed)) {
        const std::size_t range = claims.next_range.fetch_add(1, std::memory_order_relaxed);
        if (range >= claims.range_count)
            return;
        const RangeOutcome outcome = claims.task(claims.job, range, worker);
        if (outcome == RangeOutcome::done) {
            claims.done.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (outcome == RangeOutcome::failed)
            claims.failed.store(true, std::memory_order_relaxed);
        claims.stop.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

RangeOutcome run_over_ranges(std::size_t range_count, std::size_t threads, RangeTask task,
                             void* job, CreateThread create)
{
    Claims claims{task, job, range_count, {0}, {0}, {0}, {false}, {false}};
    run_on_threads(threads == 0 ? 0 : threads - 1, claim_ranges, &claims, create);
    if (claims.failed.load(std::memory_order_relaxed))
        return RangeOutcome::failed;
    return claims.done.load(std::memory_order_relaxed) == range_count ? RangeOutcome::done
                                                                      : RangeOutcome::unusual;
}

}  // namespace veltrim
