#include "threads/worker_threads.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace veltrim {
namespace {

struct Job {
    void (*work)(void*);
    void* argument;
};

void* run_job(void* job)
{
    const Job& j = *static_cast<const Job*>(job);
    j.work(j.argument);
    return nullptr;
}

WorkerPool* pool_in_use = nullptr;
// The AsideThread running, if any; the processors it holds (0 or 1), read
// on any thread.
AsideThread* aside_in_use = nullptr;
std::atomic<std::size_t> processors_aside{0};

// Blocks every signal on the calling thread for as long as it lives.  A new
// thread inherits the mask of the one that makes it, so threads started
// meanwhile never take a signal.
class AllSignalsBlocked {
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        blocked_ = pthread_sigmask(SIG_SETMASK, &all, &previous_) == 0;
    }
    ~AllSignalsBlocked()
    {
        // Restoring a mask that was in force a moment ago cannot fail.
        if (blocked_)
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

    [[nodiscard]] bool blocked() const { return blocked_; }

private:
    sigset_t previous_;
    bool blocked_;
};

// The size of every helper's stack, where the default follows RLIMIT_STACK:
// 8 MiB of address space for each helper under the usual limit, too little
// under a small one.  What a helper runs, the scans of the reader and the
// writer and the filter kernels, keeps its buffers on the heap and needs a
// few kilobytes; the rest is headroom, for the C library and for the
// sanitizers' larger frames.
//
// ThreadSanitizer keeps its own state of each thread at the top of the
// stack it is given, close to a mebibyte, and refuses smaller stacks.
#if defined(__SANITIZE_THREAD__)
#define VELTRIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTRIM_THREAD_SANITIZER 1
#endif
#endif
#if defined(VELTRIM_THREAD_SANITIZER)
constexpr std::size_t stack_bytes = std::size_t{4} * 1024 * 1024;
#else
constexpr std::size_t stack_bytes = std::size_t{256} * 1024;
#endif

// Starts helpers on stacks mapped here, each with a guard page below it,
// and unmaps a stack once its thread is joined.  The C library would keep
// the stacks it maps itself for reuse, and their address space with them,
// so that a run left short of memory could not take it back.
class HelperStarter {
public:
    HelperStarter() { made_ = pthread_attr_init(&attributes_) == 0; }
    ~HelperStarter()
    {
        // Destroying attributes this object made cannot fail.
        if (made_)
            pthread_attr_destroy(&attributes_);
    }
    HelperStarter(const HelperStarter&) = delete;
    HelperStarter& operator=(const HelperStarter&) = delete;

    // Starts routine(argument) with `create` on a new stack, stored in
    // `stack`; an error number, as pthread_create gives, when the stack or
    // the thread cannot be had.
    int start(CreateThread create, pthread_t* thread, void* (*routine)(void*), void* argument,
              void*& stack)
    {
        stack = nullptr;
        if (!made_)
            return EAGAIN;
        void* const block = mmap(nullptr, guard_bytes() + stack_bytes, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (block == MAP_FAILED)
            return EAGAIN;
        char* const usable = static_cast<char*>(block) + guard_bytes();
        if (mprotect(block, guard_bytes(), PROT_NONE) != 0 ||
            pthread_attr_setstack(&attributes_, usable, stack_bytes) != 0) {
            unmap(block);
            return EAGAIN;
        }
        const int started = create(thread, &attributes_, routine, argument);
        if (started != 0) {
            unmap(block);
            return started;
        }
        stack = block;
        return 0;
    }

    // Unmaps a stack `start` mapped, once its thread has been joined.
    static void unmap(void* stack)
    {
        // Unmapping what was mapped here, whole, cannot fail.
        if (stack != nullptr)
            munmap(stack, guard_bytes() + stack_bytes);
    }

private:
    static std::size_t guard_bytes()
    {
        static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return page;
    }

    pthread_attr_t attributes_{};
    bool made_ = false;
};

}  // namespace

std::size_t helper_stack_bytes()
{
    return stack_bytes;
}

std::size_t usable_processors()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) != 0)
        return 1;
    const int count = CPU_COUNT(&processors);
    const std::size_t usable = count < 1 ? 1 : static_cast<std::size_t>(count);
    const std::size_t aside = processors_aside.load(std::memory_order_relaxed);
    return usable > aside ? usable - aside : 1;
}

AsideThread::~AsideThread()
{
    stop_and_join();
}

bool AsideThread::processor_free()
{
    constexpr std::size_t least_processors = 3;
    return aside_in_use == nullptr && usable_processors() >= least_processors;
}

bool AsideThread::start(void (*work)(void*), void (*stop)(void*), void* argument,
                        CreateThread create)
{
    if (running_ || !processor_free())
        return false;
    work_ = work;
    stop_ = stop;
    argument_ = argument;
    HelperStarter starter;
    const AllSignalsBlocked blocked;
    running_ = blocked.blocked() && starter.start(create, &thread_, serve, this, stack_) == 0;
    if (running_) {
        released_.store(true, std::memory_order_release);
        released_.notify_one();
        aside_in_use = this;
        processors_aside.fetch_add(1, std::memory_order_relaxed);
    }
    return running_;
}

void AsideThread::stop_and_join()
{
    if (!running_)
        return;
    stop_(argument_);
    // Joining the thread this object started and has not joined cannot fail.
    pthread_join(thread_, nullptr);
    HelperStarter::unmap(stack_);
    stack_ = nullptr;
    running_ = false;
    released_.store(false, std::memory_order_relaxed);
    aside_in_use = nullptr;
    processors_aside.fetch_sub(1, std::memory_order_relaxed);
}

void* AsideThread::serve(void* aside)
{
    const AsideThread& self = *static_cast<const AsideThread*>(aside);
    // A new thread is often put on the processor of the thread that makes
    // it, ahead of that thread.  Busy from its first instruction, it kept
    // its maker from coming back from pthread_create until it was done or
    // moved: 1.2 to 1.7 ms in most runs on a 5 MB file, with 14 processors
    // idle.  So it waits until start() lets it go; woken then, it is put on
    // a processor that is idle, where there is one.
    self.released_.wait(false, std::memory_order_acquire);
    self.work_(self.argument_);
    return nullptr;
}

void run_on_threads(std::size_t helpers, void (*work)(void*), void* argument,
                    CreateThread create)
{
    if (helpers > max_worker_helpers)
        helpers = max_worker_helpers;
    if (pool_in_use != nullptr && helpers > 0) {
        pool_in_use->run(helpers, work, argument, create);
        return;
    }
    Job job{work, argument};
    std::array<pthread_t, max_worker_helpers> threads;
    std::array<void*, max_worker_helpers> stacks{};
    std::array<bool, max_worker_helpers> started{};
    if (helpers > 0) {
        HelperStarter starter;
        const AllSignalsBlocked blocked;
        for (std::size_t t = 0; blocked.blocked() && t < helpers; ++t)
            started[t] = starter.start(create, &threads[t], run_job, &job, stacks[t]) == 0;
    }
    work(argument);
    // Joining a thread this call started and has not joined cannot fail.
    for (std::size_t t = 0; t < helpers; ++t) {
        if (started[t]) {
            pthread_join(threads[t], nullptr);
            HelperStarter::unmap(stacks[t]);
        }
    }
}

std::size_t running_pool_helpers()
{
    return pool_in_use == nullptr || pool_in_use->retired() ? 0 : pool_in_use->thread_count();
}

WorkerPool::WorkerPool()
{
    pool_in_use = this;
}

void retire_helper_threads()
{
    if (pool_in_use != nullptr)
        pool_in_use->retire();
    if (aside_in_use != nullptr)
        aside_in_use->stop_and_join();
}

void let_helper_threads_go()
{
    if (pool_in_use != nullptr)
        pool_in_use->let_go();
}

void WorkerPool::retire()
{
    let_go();
    for (std::size_t t = 0; t < thread_count_; ++t) {
        pthread_join(threads_[t], nullptr);
        HelperStarter::unmap(stacks_[t]);
    }
    thread_count_ = 0;
}

void WorkerPool::let_go()
{
    retired_ = true;
    pthread_mutex_lock(&lock_);
    stopping_ = true;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&lock_);
}

WorkerPool::~WorkerPool()
{
    pool_in_use = nullptr;
    retire();
    pthread_cond_destroy(&idle_);
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&lock_);
}

void WorkerPool::grow(std::size_t helpers, CreateThread create)
{
    if (retired_ || thread_count_ >= helpers)
        return;
    HelperStarter starter;
    const AllSignalsBlocked blocked;
    if (!blocked.blocked())
        return;
    while (thread_count_ < helpers) {
        if (starter.start(create, &threads_[thread_count_], serve, this,
                          stacks_[thread_count_]) != 0)
            return;
        ++thread_count_;
    }
}

void WorkerPool::run(std::size_t helpers, void (*work)(void*), void* argument,
                     CreateThread create)
{
    grow(helpers, create);
    pthread_mutex_lock(&lock_);
    work_ = work;
    argument_ = argument;
    ++job_number_;
    open_ = true;
    wanted_ = helpers;
    joined_ = 0;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&lock_);

    work(argument);

    // A helper that wakes from now on finds the job closed; the job's data
    // lives on only until those that took part have returned.
    pthread_mutex_lock(&lock_);
    open_ = false;
    while (busy_ > 0)
        pthread_cond_wait(&idle_, &lock_);
    pthread_mutex_unlock(&lock_);
}

void* WorkerPool::serve(void* pool)
{
    WorkerPool& p = *static_cast<WorkerPool*>(pool);
    pthread_mutex_lock(&p.lock_);
    // Jobs are numbered from 1: a new thread takes part in the one open
    // when it first looks, the one it was started for or a later one.
    unsigned long last_seen = 0;
    for (;;) {
        while (!p.stopping_ && p.job_number_ == last_seen)
            pthread_cond_wait(&p.wake_, &p.lock_);
        if (p.stopping_)
            break;
        last_seen = p.job_number_;
        if (!p.open_ || p.joined_ == p.wanted_)
            continue;
        ++p.joined_;
        ++p.busy_;
        void (*const work)(void*) = p.work_;
        void* const argument = p.argument_;
        pthread_mutex_unlock(&p.lock_);
        work(argument);
        pthread_mutex_lock(&p.lock_);
        if (--p.busy_ == 0)
            pthread_cond_signal(&p.idle_);
    }
    pthread_mutex_unlock(&p.lock_);
    return nullptr;
}

}  // namespace veltrim
