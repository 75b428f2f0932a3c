#include "common/worker_threads.hpp"

#include <sched.h>
#include <signal.h>

#include <array>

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

}  // namespace

std::size_t usable_processors()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) != 0)
        return 1;
    const int count = CPU_COUNT(&processors);
    return count < 1 ? 1 : static_cast<std::size_t>(count);
}

void run_on_threads(std::size_t helpers, void (*work)(void*), void* argument,
                    CreateThread create)
{
    if (helpers > max_worker_helpers)
        helpers = max_worker_helpers;
    Job job{work, argument};
    std::array<pthread_t, max_worker_helpers> threads;
    std::array<bool, max_worker_helpers> started{};

    // A new thread inherits the mask of the one that makes it, so blocking
    // everything around the starts leaves no moment in which a helper could
    // take a signal.  Without that, no helper is started at all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    if (helpers > 0 && pthread_sigmask(SIG_SETMASK, &all, &previous) == 0) {
        for (std::size_t t = 0; t < helpers; ++t)
            started[t] = create(&threads[t], nullptr, run_job, &job) == 0;
        // Restoring a mask that was in force a moment ago cannot fail.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    work(argument);
    // Joining a thread this call started and has not joined cannot fail.
    for (std::size_t t = 0; t < helpers; ++t) {
        if (started[t])
            pthread_join(threads[t], nullptr);
    }
}

}  // namespace veltrim
