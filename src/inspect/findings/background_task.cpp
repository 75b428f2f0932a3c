#include "inspect/findings/background_task.hpp"

#include <signal.h>

#include <new>

#include "threads/threading_policy.hpp"

namespace veltrim::inspect {

BackgroundTask::BackgroundTask(void (*work)(void*), void* argument, bool own_thread)
    : work_(work), argument_(argument)
{
    if (!own_thread)
        return;
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &kept) != 0)
        return;
    started_ = threading_policy.get().create_thread(&thread_, nullptr, run, this) == 0;
    (void)pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

BackgroundTask::~BackgroundTask()
{
    // Only a caller unwinding from its own failure gets here unwaited; the
    // thread's result is then of no use, but it must not outlive its task.
    if (started_ && !waited_)
        (void)pthread_join(thread_, nullptr);
}

void* BackgroundTask::run(void* task)
{
    auto* const self = static_cast<BackgroundTask*>(task);
    try {
        self->work_(self->argument_);
    } catch (const std::bad_alloc&) {
        self->failed_ = true;
    }
    return nullptr;
}

void BackgroundTask::wait()
{
    if (waited_)
        return;
    waited_ = true;
    if (started_ && pthread_join(thread_, nullptr) == 0 && !failed_)
        return;
    work_(argument_);
}

}  // namespace veltrim::inspect
