// The filter's threads: any number of them, and any that fail to start, give
// the bits of one thread; they start only for calls large enough to pay.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/seam.hpp"
#include "filter/fir_filter.hpp"
#include "filter/fir_threads.hpp"
#include "filter/kernels/fir_kernel.hpp"
#include "filter/kernels/vector_targets.hpp"
#include "support/filter_outputs.hpp"
#include "threads/threading_policy.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

using test::adversarial_series;
using test::filtered;
using test::plain_outputs;
using test::same_outputs;
using test::Shape;

// Thread starts seen by the counting creators below.
std::size_t start_requests = 0;

int counting_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    ++start_requests;
    return pthread_create(thread, attributes, start, argument);
}

int failing_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    ++start_requests;
    return EAGAIN;
}

int every_other_fails_create(pthread_t* thread, const pthread_attr_t* attributes,
                             void* (*start)(void*), void* argument)
{
    ++start_requests;
    if (start_requests % 2 == 0)
        return EAGAIN;
    return pthread_create(thread, attributes, start, argument);
}

// Puts a threading policy in force for one test and the default back after.
class Threaded : public testing::Test {
protected:
    void SetUp() override { start_requests = 0; }
    void TearDown() override { forced_.reset(); }

    // Threads from the first multiply-add on, as many as the processors
    // and `most_threads` allow.
    void thread_everything(CreateThread create, std::size_t most_threads = 0)
    {
        ThreadingPolicy policy = threading_policy.initial();
        policy.filter = {
            .min_threaded_macs = 0,
            .min_macs_per_thread = 1,
            .min_pooled_macs = 0,
            .min_macs_per_pooled_thread = 1,
            .most_threads = most_threads,
        };
        policy.create_thread = create;
        force(policy);
    }

    // The default policy, its thread starts counted in start_requests.
    ThreadingPolicy count_starts()
    {
        ThreadingPolicy counting = threading_policy.initial();
        counting.create_thread = counting_create;
        force(counting);
        return counting;
    }

    static bool several_processors() { return usable_processors() > 1; }

private:
    void force(const ThreadingPolicy& policy)
    {
        forced_.reset();
        forced_.emplace(threading_policy, policy);
    }

    std::optional<ScopedOverride<ThreadingPolicy>> forced_;
};

TEST_F(Threaded, EveryVectorTargetGivesTheBitsOfOneThread)
{
    thread_everything(counting_create);
    for (const VectorTarget target : all_vector_targets()) {
        if (!vector_target_supported(target)) {
            std::printf("skipping the %s target: this processor or build lacks it\n",
                        vector_target_name(target));
            continue;
        }
        const ScopedOverride forced(forced_vector_target, target);
        for (const Shape& shape : {Shape{1000, 20000}, Shape{1000, 700}, Shape{2, 1},
                                   Shape{33, 1000}, Shape{129, 257 * 64 + 5}}) {
            SCOPED_TRACE(testing::Message() << vector_target_name(target) << ", " << shape.taps
                                            << " taps, " << shape.samples << " samples");
            const FloatSeries taps = adversarial_series(shape.taps, 21, 1.0F, false);
            const FloatSeries input = adversarial_series(shape.samples, 23, 100.0F, true);
            start_requests = 0;
            EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
            if (several_processors() && shape.samples >= 20000) {
                EXPECT_GT(start_requests, 0U);
            }
            EXPECT_LT(start_requests, usable_processors());
        }
    }
}

TEST_F(Threaded, APoolsThreadsGiveTheBitsOfOneThread)
{
    thread_everything(counting_create);
    const WorkerPool pool;
    for (const Shape& shape : {Shape{1000, 20000}, Shape{2, 1}, Shape{129, 257 * 64 + 5},
                               Shape{1000, 20000}}) {
        SCOPED_TRACE(testing::Message() << shape.taps << " taps, " << shape.samples << " samples");
        const FloatSeries taps = adversarial_series(shape.taps, 25, 1.0F, false);
        const FloatSeries input = adversarial_series(shape.samples, 27, 100.0F, true);
        EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
    }
    // The pool starts its threads once, for the first call that wants them.
    EXPECT_LT(start_requests, usable_processors());
    EXPECT_EQ(start_requests, pool.thread_count());
}

TEST_F(Threaded, ThreadsWithoutAScratchSlotGiveTheBitsOfOneThread)
{
    // Scratch for fewer threads than the call uses, as when the memory for
    // the rest could not be had: those without go the slower way.
    // Enough outputs that each thread's pieces hold whole strided chunks
    // (16 lanes of 128 outputs), which only a slot lets a kernel make.
    thread_everything(counting_create);
    const FloatSeries taps = adversarial_series(1000, 29, 1.0F, false);
    const std::size_t threads = std::min<std::size_t>(usable_processors(), max_worker_helpers + 1);
    const std::size_t outputs = std::size_t{2048} * 8 * threads + 999;
    const FloatSeries input = adversarial_series(outputs, 31, 100.0F, true);
    const FloatSeries expected = plain_outputs(taps, input);
    for (const std::size_t slots : {std::size_t{0}, std::size_t{1}, std::size_t{2},
                                    usable_processors()}) {
        SCOPED_TRACE(testing::Message() << slots << " slots");
        const FirScratch scratch(slots);
        ASSERT_EQ(scratch.slots(), slots);
        FloatSeries output(input.size(), 0.0F);
        fir_filter(taps, input, output, scratch);
        EXPECT_TRUE(same_outputs(output, expected));
    }
}

TEST_F(Threaded, NeverMoreThreadsThanTheProcessorsItMayRunOn)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3)
        GTEST_SKIP() << "fewer than three usable processors: nothing to narrow";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &two);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(usable_processors(), 2U);

    thread_everything(counting_create);
    const FloatSeries taps = adversarial_series(1000, 61, 1.0F, false);
    const FloatSeries input = adversarial_series(20000, 63, 100.0F, true);
    const FloatSeries output = filtered(taps, input);
    const std::size_t requests = start_requests;
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(requests, 1U);
    EXPECT_TRUE(same_outputs(output, plain_outputs(taps, input)));
}

// The processors are no reason to take more threads than the policy allows,
// in a pool or not.
TEST_F(Threaded, NeverMoreThreadsThanThePolicyAllows)
{
    if (usable_processors() < 4)
        GTEST_SKIP() << "fewer than four usable processors: three threads are no limit";
    thread_everything(counting_create, 3);
    const FloatSeries taps = adversarial_series(1000, 65, 1.0F, false);
    const FloatSeries input = adversarial_series(20000, 67, 100.0F, true);
    const FloatSeries expected = plain_outputs(taps, input);
    EXPECT_TRUE(same_outputs(filtered(taps, input), expected));
    EXPECT_EQ(start_requests, 2U);

    start_requests = 0;
    const WorkerPool pool;
    EXPECT_TRUE(same_outputs(filtered(taps, input), expected));
    EXPECT_EQ(pool.thread_count(), 2U);
}

TEST_F(Threaded, ThreadsThatCannotStartLeaveTheirWorkToTheCallingThread)
{
    if (!several_processors())
        GTEST_SKIP() << "one usable processor: no thread is ever started";
    const FloatSeries taps = adversarial_series(1000, 31, 1.0F, false);
    const FloatSeries input = adversarial_series(30000, 33, 100.0F, true);
    const FloatSeries expected = plain_outputs(taps, input);
    for (const auto create : {failing_create, every_other_fails_create}) {
        thread_everything(create);
        start_requests = 0;
        EXPECT_TRUE(same_outputs(filtered(taps, input), expected));
        EXPECT_NE(start_requests, 0U);
    }
}

TEST_F(Threaded, ADeviceTableNeverStartsAThread)
{
    // The largest table a run is likely to see: a few thousand values and
    // 1000 taps, padded by 1000 at each end.
    count_starts();
    const FloatSeries taps = adversarial_series(1000, 41, 1.0F, false);
    const FloatSeries input = adversarial_series(5000 + 2000, 43, 100.0F, false);
    EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
    EXPECT_EQ(start_requests, 0U);
}

// A kernel that writes nothing and notes the threads it ran on.  When
// `wait_for_a_second_thread` is set, its first piece waits (a minute at
// most) until another thread has taken one, so that a quick caller cannot
// take every piece before a helper wakes.
std::mutex kernel_threads_lock;
std::set<pthread_t> kernel_threads;
bool wait_for_a_second_thread = false;

void noting_kernel(const FirSpan&, std::size_t, std::size_t)
{
    {
        const std::lock_guard<std::mutex> held(kernel_threads_lock);
        kernel_threads.insert(pthread_self());
    }
    for (int wait = 0; wait_for_a_second_thread && wait < 60000; ++wait) {
        {
            const std::lock_guard<std::mutex> held(kernel_threads_lock);
            if (kernel_threads.size() > 1)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The threads that run_fir_kernel used for `outputs` outputs of 32 taps.
std::size_t threads_used_for(std::size_t outputs, bool wait_for_helpers = false)
{
    kernel_threads.clear();
    wait_for_a_second_thread = wait_for_helpers;
    const FirSpan span{nullptr, 32, nullptr, nullptr, nullptr};
    run_fir_kernel(noting_kernel, span, outputs);
    return kernel_threads.size();
}

TEST_F(Threaded, ThreadsAlreadyRunningTakePartInSmallerCalls)
{
    if (!several_processors())
        GTEST_SKIP() << "one usable processor: no thread is ever started";
    count_starts();
    // A million values and 32 taps: below the threshold for starting threads.
    constexpr std::size_t outputs = 1'000'000;
    EXPECT_EQ(threads_used_for(outputs), 1U);

    const WorkerPool pool;
    EXPECT_EQ(threads_used_for(outputs), 1U) << "a pool without threads";
    // The pool's threads, started by an earlier step of the run.
    run_on_threads(2, [](void*) {}, nullptr, pthread_create);
    const std::size_t running = pool.thread_count();
    start_requests = 0;
    EXPECT_GT(threads_used_for(outputs, true), 1U);
    EXPECT_LE(kernel_threads.size(), running + 1);
    // 100,000 values and 32 taps: a table read on threads, padded.
    EXPECT_GT(threads_used_for(100'000 + 64, true), 1U);
    EXPECT_EQ(start_requests, 0U);
    // A device table stays on the calling thread all the same.
    EXPECT_EQ(threads_used_for(7000), 1U);
}

TEST_F(Threaded, AVeryLargeCallUsesTheProcessors)
{
    if (!several_processors())
        GTEST_SKIP() << "one usable processor: no thread is ever started";
    const ThreadingPolicy counting = count_starts();
    // Just past the threshold, with 1000 taps.
    const std::size_t samples = counting.filter.min_threaded_macs / 1000 + 1;
    const FloatSeries taps = adversarial_series(1000, 51, 1.0F, false);
    const FloatSeries input = adversarial_series(samples, 53, 100.0F, false);
    EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
    EXPECT_GT(start_requests, 0U);
    EXPECT_LT(start_requests, usable_processors());
}

}  // namespace
}  // namespace veltrim
