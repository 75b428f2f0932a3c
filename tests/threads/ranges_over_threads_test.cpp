#include "threads/ranges_over_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace veltrim {
namespace {

// Ranges whose outcome is set ahead, each counting how often it was taken
// and by which worker.
struct PlannedRanges {
    explicit PlannedRanges(std::size_t count) : outcomes(count, RangeOutcome::done), taken(count) {}

    std::vector<RangeOutcome> outcomes;
    std::vector<std::atomic<int>> taken;
    std::size_t threads = 1;
    std::atomic<bool> worker_out_of_bounds{false};
};

RangeOutcome planned_range(void* job, std::size_t range, std::size_t worker)
{
    PlannedRanges& planned = *static_cast<PlannedRanges*>(job);
    if (worker >= planned.threads)
        planned.worker_out_of_bounds = true;
    planned.taken[range].fetch_add(1);
    return planned.outcomes[range];
}

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    return EAGAIN;
}

TEST(RangesOverThreads, TakesEveryRangeOnceWhenAllAreDone)
{
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
        for (const CreateThread create : {CreateThread{pthread_create}, CreateThread{refuse_thread}}) {
            SCOPED_TRACE(threads);
            PlannedRanges planned(1000);
            planned.threads = threads;
            EXPECT_EQ(run_over_ranges(1000, threads, planned_range, &planned, create),
                      RangeOutcome::done);
            for (std::size_t r = 0; r < planned.taken.size(); ++r)
                ASSERT_EQ(planned.taken[r].load(), 1) << "range " << r;
            EXPECT_FALSE(planned.worker_out_of_bounds);
        }
    }
}

TEST(RangesOverThreads, NoRangesAreDone)
{
    PlannedRanges planned(0);
    EXPECT_EQ(run_over_ranges(0, 4, planned_range, &planned, pthread_create), RangeOutcome::done);
}

// On one thread the ranges are taken in order, so which are reached is known.
struct OutcomeCase {
    const char* name;
    std::vector<RangeOutcome> outcomes;
    RangeOutcome expected;
    std::size_t ranges_taken;
};

TEST(RangesOverThreads, OutcomeOfTheFirstRangeThatGoesWrongOnOneThread)
{
    using enum RangeOutcome;
    const OutcomeCase cases[] = {
        {"all done", {done, done, done}, done, 3},
        {"unusual stops the rest", {done, unusual, done, failed}, unusual, 2},
        {"failed stops the rest", {done, failed, unusual}, failed, 2},
        {"the last one failed", {done, done, failed}, failed, 3},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedRanges planned(c.outcomes.size());
        planned.outcomes = c.outcomes;
        EXPECT_EQ(run_over_ranges(c.outcomes.size(), 1, planned_range, &planned, pthread_create),
                  c.expected);
        std::size_t taken = 0;
        for (const std::atomic<int>& t : planned.taken)
            taken += static_cast<std::size_t>(t.load());
        EXPECT_EQ(taken, c.ranges_taken);
    }
}

// A failure anywhere decides, whatever else went wrong first on another
// thread.  Each range is held until every thread that was started has
// taken one, so with three threads each takes one and none is left
// untaken; the calling thread, which enters once the helpers are started,
// says how many there are.
std::atomic<int> helpers_started{0};

int counting_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    const int made = pthread_create(thread, attributes, start, argument);
    if (made == 0)
        helpers_started.fetch_add(1);
    return made;
}

struct Rendezvous {
    std::vector<RangeOutcome> outcomes;
    pthread_t caller = pthread_self();
    std::atomic<int> arrived{0};
    std::atomic<bool> caller_in{false};
};

RangeOutcome meet_then_end(void* job, std::size_t range, std::size_t)
{
    Rendezvous& meeting = *static_cast<Rendezvous*>(job);
    meeting.arrived.fetch_add(1);
    if (pthread_equal(pthread_self(), meeting.caller) != 0)
        meeting.caller_in = true;
    while (!meeting.caller_in.load() || meeting.arrived.load() < 1 + helpers_started.load()) {
    }
    return meeting.outcomes[range];
}

TEST(RangesOverThreads, AFailureAnywhereOutweighsAnUnusualRange)
{
    using enum RangeOutcome;
    helpers_started = 0;
    Rendezvous meeting;
    meeting.outcomes = {unusual, done, failed};
    const RangeOutcome outcome = run_over_ranges(3, 3, meet_then_end, &meeting, counting_create);
    if (helpers_started.load() != 2)
        GTEST_SKIP() << "only " << helpers_started.load() << " of 2 helpers could be started";
    EXPECT_EQ(outcome, failed);
}

}  // namespace
}  // namespace veltrim
