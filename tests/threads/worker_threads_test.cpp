#include "threads/worker_threads.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace veltrim {
namespace {

// A job of many small pieces, each to be done exactly once, that records
// which threads took part and whether they could have taken a signal.
struct PieceJob {
    explicit PieceJob(std::size_t pieces) : done(pieces) {}

    std::vector<std::atomic<int>> done;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::set<pthread_t> threads;
    bool helper_took_signals = false;
    pthread_t caller = pthread_self();
};

void do_pieces(void* argument)
{
    PieceJob& job = *static_cast<PieceJob*>(argument);
    {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        const std::lock_guard<std::mutex> held(job.lock);
        job.threads.insert(pthread_self());
        if (!pthread_equal(pthread_self(), job.caller) && sigismember(&mask, SIGTERM) != 1)
            job.helper_took_signals = true;
    }
    for (;;) {
        const std::size_t piece = job.next.fetch_add(1);
        if (piece >= job.done.size())
            return;
        job.done[piece].fetch_add(1);
    }
}

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    return EAGAIN;
}

// What counting_create has started, and how many of those have returned
// from their start routine.  A joined thread has returned, so after a join
// the two tell exactly how many are still there: no look at /proc, where an
// emulator may list a joined thread for a while longer.
std::atomic<int> threads_made{0};
std::atomic<int> threads_ended{0};

struct CountedStart {
    void* (*start)(void*);
    void* argument;
};

void* run_counted(void* counted)
{
    const CountedStart job = *static_cast<CountedStart*>(counted);
    delete static_cast<CountedStart*>(counted);
    void* result = job.start(job.argument);
    threads_ended.fetch_add(1);
    return result;
}

int counting_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    auto* counted = new CountedStart{start, argument};
    const int status = pthread_create(thread, attributes, run_counted, counted);
    if (status != 0) {
        delete counted;
        return status;
    }
    threads_made.fetch_add(1);
    return 0;
}

int threads_alive()
{
    return threads_made.load() - threads_ended.load();
}

void expect_every_piece_once(const PieceJob& job)
{
    for (std::size_t i = 0; i < job.done.size(); ++i)
        ASSERT_EQ(job.done[i].load(), 1) << "piece " << i;
}

TEST(RunOnThreads, DoesEveryPieceOnceOnAtMostTheThreadsAsked)
{
    for (const bool pooled : {false, true}) {
        std::optional<WorkerPool> pool;
        if (pooled)
            pool.emplace();
        // Growing, shrinking and growing again on one pool.
        for (const std::size_t helpers : std::initializer_list<std::size_t>{0, 1, 3, 8, 2, 8}) {
            PieceJob job(200000);
            run_on_threads(helpers, do_pieces, &job, pthread_create);
            expect_every_piece_once(job);
            EXPECT_LE(job.threads.size(), helpers + 1) << helpers << " helpers, pooled " << pooled;
            EXPECT_EQ(job.threads.count(pthread_self()), 1U);
            EXPECT_FALSE(job.helper_took_signals);
        }
    }
}

TEST(WorkerPool, StartsEachThreadOnceAndJoinsThemAll)
{
    threads_made = 0;
    threads_ended = 0;
    {
        WorkerPool pool;
        for (int call = 0; call < 50; ++call) {
            PieceJob job(1000);
            run_on_threads(call < 25 ? 3 : 5, do_pieces, &job, counting_create);
            expect_every_piece_once(job);
        }
        EXPECT_EQ(threads_made.load(), 5);
        EXPECT_EQ(pool.thread_count(), 5U);
        // Kept between calls: none has ended yet.
        EXPECT_EQ(threads_alive(), 5);
        EXPECT_EQ(running_pool_helpers(), 5U);
    }
    // The pool's end has joined every one of them.
    EXPECT_EQ(threads_ended.load(), 5);
    EXPECT_EQ(running_pool_helpers(), 0U);

    // Without a pool every call starts its own and joins it before it returns.
    threads_made = 0;
    threads_ended = 0;
    for (int call = 0; call < 4; ++call) {
        PieceJob job(1000);
        run_on_threads(2, do_pieces, &job, counting_create);
        EXPECT_EQ(threads_alive(), 0) << "call " << call;
    }
    EXPECT_EQ(threads_made.load(), 8);
}

TEST(WorkerPool, ThreadsThatCannotBeMadeLeaveTheWorkToTheCaller)
{
    WorkerPool pool;
    for (int call = 0; call < 3; ++call) {
        PieceJob job(5000);
        run_on_threads(6, do_pieces, &job, refuse_thread);
        expect_every_piece_once(job);
        EXPECT_EQ(job.threads, std::set<pthread_t>{pthread_self()});
    }
    EXPECT_EQ(pool.thread_count(), 0U);

    // Threads that can be made later join from then on.
    PieceJob job(5000);
    run_on_threads(2, do_pieces, &job, pthread_create);
    expect_every_piece_once(job);
    EXPECT_EQ(pool.thread_count(), 2U);
}

// Let go, the threads end without being joined, and what comes after is
// the caller's alone: no thread is started for it, none of those let go
// takes part.
TEST(WorkerPool, ThreadsLetGoEndOnTheirOwnAndLeaveLaterWorkToTheCaller)
{
    threads_made = 0;
    threads_ended = 0;
    {
        const WorkerPool pool;
        PieceJob first(1000);
        run_on_threads(3, do_pieces, &first, counting_create);
        expect_every_piece_once(first);
        ASSERT_EQ(threads_made.load(), 3);
        ASSERT_EQ(threads_ended.load(), 0);

        let_helper_threads_go();
        EXPECT_EQ(running_pool_helpers(), 0U);
        // Bounded only so that a fault fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (threads_ended.load() < 3 && std::chrono::steady_clock::now() < until)
            sched_yield();
        EXPECT_EQ(threads_ended.load(), 3) << "the threads let go are still there";

        for (const std::size_t helpers : {3U, 6U}) {
            PieceJob later(5000);
            run_on_threads(helpers, do_pieces, &later, counting_create);
            expect_every_piece_once(later);
            EXPECT_EQ(later.threads, std::set<pthread_t>{pthread_self()}) << helpers;
        }
        EXPECT_EQ(threads_made.load(), 3);
    }
    EXPECT_EQ(threads_ended.load(), 3);
}

// The stack each helper really got, as the thread itself finds it.
std::mutex stacks_lock;
std::vector<std::size_t> helper_stacks;

void note_own_stack(void*)
{
    pthread_attr_t own;
    std::size_t bytes = 0;
    if (pthread_getattr_np(pthread_self(), &own) == 0) {
        if (pthread_attr_getstacksize(&own, &bytes) != 0)
            bytes = 0;
        pthread_attr_destroy(&own);
    }
    const std::lock_guard<std::mutex> held(stacks_lock);
    helper_stacks.push_back(bytes);
}

std::vector<std::size_t> created_stacks;

// Notes the stack size it is asked to start a thread with; 0 for none.
int noting_stack_create(pthread_t* thread, const pthread_attr_t* attributes,
                        void* (*start)(void*), void* argument)
{
    std::size_t bytes = 0;
    if (attributes == nullptr || pthread_attr_getstacksize(attributes, &bytes) != 0)
        bytes = 0;
    created_stacks.push_back(bytes);
    return pthread_create(thread, attributes, start, argument);
}

// Every helper runs on a stack of the size the pool sets, not the one the
// stack limit would give: the default follows RLIMIT_STACK, so a small
// limit would leave the helpers too little and the usual one 8 MiB of
// address space each.
TEST(WorkerThreads, HelpersHaveAStackOfTheirOwnSize)
{
    ASSERT_GE(helper_stack_bytes(), std::size_t{64} * 1024);
    pthread_attr_t defaults;
    ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
    std::size_t default_bytes = 0;
    ASSERT_EQ(pthread_attr_getstacksize(&defaults, &default_bytes), 0);
    pthread_attr_destroy(&defaults);
    ASSERT_NE(default_bytes, helper_stack_bytes()) << "the default hides the difference";

    // Each helper of one call runs the work once: all three are noted,
    // beside the calling thread.
    helper_stacks.clear();
    run_on_threads(3, note_own_stack, nullptr, pthread_create);
    std::size_t sized = 0;
    for (const std::size_t bytes : helper_stacks)
        sized += bytes == helper_stack_bytes();
    EXPECT_EQ(helper_stacks.size(), 4U);
    EXPECT_EQ(sized, 3U);

    // A pool's helpers may find the work taken; what they are started with
    // is what counts.
    created_stacks.clear();
    {
        const WorkerPool pool;
        run_on_threads(3, [](void*) {}, nullptr, noting_stack_create);
    }
    EXPECT_EQ(created_stacks, std::vector<std::size_t>(3, helper_stack_bytes()));
}

// A task beside the jobs that runs until it is told to stop, and notes how
// it was started and stopped.
struct AsideTask {
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> stops{0};
    std::atomic<bool> took_signals{false};
};

void run_aside(void* argument)
{
    AsideTask& task = *static_cast<AsideTask*>(argument);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    task.took_signals = sigismember(&mask, SIGTERM) != 1;
    task.running = true;
    while (!task.stopping.load())
        sched_yield();
}

void stop_aside(void* argument)
{
    AsideTask& task = *static_cast<AsideTask*>(argument);
    task.stops.fetch_add(1);
    task.stopping = true;
}

void wait_until_running(const AsideTask& task)
{
    while (!task.running.load())
        sched_yield();
}

// An aside thread running its task, where three processors or more allow
// one.
class AsideThreadRunning : public testing::Test {
protected:
    void SetUp() override
    {
        if (processors_ < 3)
            GTEST_SKIP() << "fewer than three processors: no thread is set aside";
        ASSERT_TRUE(aside_.start(run_aside, stop_aside, &task_, counting_create));
        wait_until_running(task_);
    }

    const std::size_t processors_ = usable_processors();
    const int alive_ = threads_alive();
    AsideTask task_;
    AsideThread aside_;
};

TEST_F(AsideThreadRunning, HoldsAProcessorFromTheJobsUntilStoppedAndJoined)
{
    EXPECT_EQ(usable_processors(), processors_ - 1);
    EXPECT_EQ(threads_alive(), alive_ + 1);
    EXPECT_FALSE(task_.took_signals.load());
    // One at a time.
    EXPECT_FALSE(AsideThread::processor_free());
    AsideTask other;
    AsideThread second;
    EXPECT_FALSE(second.start(run_aside, stop_aside, &other, counting_create));
    second.stop_and_join();
    EXPECT_EQ(other.stops.load(), 0);

    aside_.stop_and_join();
    EXPECT_EQ(task_.stops.load(), 1);
    EXPECT_EQ(threads_alive(), alive_);
    EXPECT_EQ(usable_processors(), processors_);
    // Joined once: a second call stops nothing again.
    aside_.stop_and_join();
    EXPECT_EQ(task_.stops.load(), 1);
}

// A run short of memory gives back every thread's stack, the aside one too.
TEST_F(AsideThreadRunning, RetiringTheHelpersStopsAndJoinsItToo)
{
    retire_helper_threads();
    EXPECT_EQ(task_.stops.load(), 1);
    EXPECT_EQ(threads_alive(), alive_);
    EXPECT_EQ(usable_processors(), processors_);
}

// The task of the thread watching_create starts, and whether that task was
// running before the call returned.
AsideTask watched_task;
bool ran_inside_create = false;

// pthread_create, then a wait of a tenth of a second inside the call, far
// longer than a new thread needs to begin, for the task to start.
int watching_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    const int status = pthread_create(thread, attributes, start, argument);
    if (status != 0)
        return status;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!watched_task.running.load() && std::chrono::steady_clock::now() < until)
        sched_yield();
    ran_inside_create = watched_task.running.load();
    return 0;
}

// A busy new thread put ahead of its maker on the maker's processor would
// hold it up there: the task begins only once start() is back, every time
// the object is started.
TEST(AsideThread, BeginsItsTaskOnlyOnceStartIsBack)
{
    if (usable_processors() < 3)
        GTEST_SKIP() << "fewer than three processors: no thread is set aside";
    AsideThread aside;
    for (int start = 0; start < 2; ++start) {
        watched_task.running = false;
        watched_task.stopping = false;
        watched_task.stops = 0;
        ran_inside_create = true;
        ASSERT_TRUE(aside.start(run_aside, stop_aside, &watched_task, watching_create));
        EXPECT_FALSE(ran_inside_create) << "start " << start;
        wait_until_running(watched_task);
        aside.stop_and_join();
        EXPECT_EQ(watched_task.stops.load(), 1);
    }
}

TEST(AsideThread, StartsNothingWithoutAThreadOrWithFewerThanThreeProcessors)
{
    const std::size_t processors = usable_processors();
    AsideTask task;
    {
        AsideThread aside;
        EXPECT_FALSE(aside.start(run_aside, stop_aside, &task, refuse_thread));
        EXPECT_EQ(usable_processors(), processors);
    }

    // Two processors are all the jobs would have.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    {
        EXPECT_FALSE(AsideThread::processor_free());
        AsideThread aside;
        EXPECT_FALSE(aside.start(run_aside, stop_aside, &task, pthread_create));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(AsideThread::processor_free(), processors >= 3);
    EXPECT_EQ(task.stops.load(), 0);
    EXPECT_FALSE(task.running.load());
}

}  // namespace
}  // namespace veltrim
