#pragma once

// veltrim-inspect's findings: one piece of work run beside the calling
// thread.

#include <pthread.h>

namespace veltrim::inspect {

// Runs work(argument) on a thread of its own, started through the threading
// policy's create_thread with every signal blocked so that signals stay with
// the threads that handle them.  Where no thread is to be started
// (`own_thread` false), none can be, or the work ran out of memory there,
// wait() runs it on the calling thread, where running out of memory is the
// caller's to handle; the work must then start afresh.
//
//   started --wait()--> joined (work done on the thread)
//   not started / failed on the thread --wait()--> work run here
class BackgroundTask {
public:
    BackgroundTask(void (*work)(void*), void* argument, bool own_thread = true);
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask();

    // Returns once the work is done.
    void wait();

private:
    static void* run(void* task);

    void (*work_)(void*);
    void* argument_;
    pthread_t thread_{};
    bool started_ = false;
    bool waited_ = false;
    bool failed_ = false;  // written by the thread, read once it is joined
};

}  // namespace veltrim::inspect
