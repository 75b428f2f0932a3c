#pragma once

// The threads the filter, the reader and the writer spread their work
// over, and the pool that keeps them.

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace veltrim {

// Starts a thread, as pthread_create(3) does; a test may put in one that
// fails.
using CreateThread = int (*)(pthread_t* thread, const pthread_attr_t* attributes,
                             void* (*start)(void*), void* argument);

// More threads than this are never started besides the calling one.
inline constexpr std::size_t max_worker_helpers = 63;

// The stack size every helper is started with, whatever RLIMIT_STACK says.
std::size_t helper_stack_bytes();

// How many processors this process may run on (at least 1), less the one
// an AsideThread holds while it runs.
std::size_t usable_processors();

// Runs work(argument) on the calling thread and on up to `helpers` threads
// (at most max_worker_helpers) started with `create`, and returns once all
// of them have returned.  The helpers run with every signal blocked, so a
// signal is only ever handled by the threads that were there before, and
// with a stack of helper_stack_bytes(), passed to `create`.  A
// helper that cannot be started is simply missing: `work` must let each
// thread take pieces of the job until none is left, so that the calling
// thread alone finishes it if need be.  While a WorkerPool lives, its
// threads serve as the helpers.
void run_on_threads(std::size_t helpers, void (*work)(void*), void* argument,
                    CreateThread create);

// Ends and joins the threads of the WorkerPool alive, gives back their
// stacks, and keeps it from starting more: from then on, until the pool
// ends, run_on_threads does all the work on the calling thread.  An
// AsideThread running is stopped and joined too.  For a run that finds its
// memory short: the plain path it falls back on then gets what the threads
// held.
void retire_helper_threads();

// Tells the threads of the WorkerPool alive to end, without waiting for
// them, and keeps it from starting more: from then on run_on_threads does
// all the work on the calling thread, and the pool's end joins threads that
// have gone by then.  For a run done with threads, so that they end while
// it gives back its memory.
void let_helper_threads_go();

// The threads of the WorkerPool alive, 0 when there is none.
std::size_t running_pool_helpers();

// One task beside the jobs of run_on_threads, on a thread of its own
// started as the helpers are (every signal blocked, a stack of
// helper_stack_bytes()), from start() until stop_and_join().  While it
// runs, usable_processors() counts one processor fewer, so that the jobs
// leave it one of its own.  At most one runs at a time; it is made, used
// and destroyed by one thread, and its destruction stops and joins its
// thread, as retire_helper_threads() does.
class AsideThread {
public:
    AsideThread() = default;
    ~AsideThread();
    AsideThread(const AsideThread&) = delete;
    AsideThread& operator=(const AsideThread&) = delete;

    // Whether start() would find a processor to set aside: three or more
    // usable, so that the jobs are left two at least, and no other
    // AsideThread running.
    [[nodiscard]] static bool processor_free();

    // Starts work(argument) with `create`; stop(argument), called on
    // another thread, must make it return soon.  False, and nothing
    // started, where no processor is free for it (processor_free()) or no
    // thread can be had.
    [[nodiscard]] bool start(void (*work)(void*), void (*stop)(void*), void* argument,
                             CreateThread create);

    // Stops the task, waits for it to return and gives back its stack;
    // does nothing when none runs.
    void stop_and_join();

private:
    static void* serve(void* aside);

    void (*work_)(void*) = nullptr;
    void (*stop_)(void*) = nullptr;
    void* argument_ = nullptr;
    pthread_t thread_{};
    void* stack_ = nullptr;
    bool running_ = false;
    // Set once start() is back from making the thread, which waits for it.
    std::atomic<bool> released_{false};
};

// Keeps the helpers of run_on_threads between calls, for as long as it
// lives, so that a run that spreads several steps over threads starts them
// once: starting and ending a dozen threads costs milliseconds on a busy
// machine, a wake-up far less.  At most one lives at a time; it is made,
// used and destroyed by one thread, and its destruction ends and joins its
// threads.
class WorkerPool {
public:
    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // run_on_threads, with the pool's threads; more are started, with
    // `create`, when it holds fewer than `helpers`.
    void run(std::size_t helpers, void (*work)(void*), void* argument, CreateThread create);

    // The threads the pool has started and not yet joined.
    [[nodiscard]] std::size_t thread_count() const { return thread_count_; }

    // See retire_helper_threads.
    void retire();

    // See let_helper_threads_go.
    void let_go();

    // Whether the pool takes jobs no more: retired or let go.
    [[nodiscard]] bool retired() const { return retired_; }

private:
    static void* serve(void* pool);
    void grow(std::size_t helpers, CreateThread create);

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    // Helpers wait on `wake_` for a job; the calling thread on `idle_` for
    // the helpers still at one.
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t idle_ = PTHREAD_COND_INITIALIZER;
    // Guarded by lock_.  A helper takes part in job number `job_number_`
    // while it is open and has fewer than `wanted_` helpers.
    void (*work_)(void*) = nullptr;
    void* argument_ = nullptr;
    unsigned long job_number_ = 0;
    bool open_ = false;
    bool stopping_ = false;
    std::size_t wanted_ = 0;
    std::size_t joined_ = 0;
    std::size_t busy_ = 0;

    std::size_t thread_count_ = 0;
    bool retired_ = false;
    std::array<pthread_t, max_worker_helpers> threads_{};
    std::array<void*, max_worker_helpers> stacks_{};
};

}  // namespace veltrim
