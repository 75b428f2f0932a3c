#pragma once

#include <pthread.h>

#include <cstddef>

namespace veltrim {

// Starts a thread, as pthread_create(3) does; a test may put in one that
// fails.
using CreateThread = int (*)(pthread_t* thread, const pthread_attr_t* attributes,
                             void* (*start)(void*), void* argument);

// More threads than this are never started besides the calling one.
inline constexpr std::size_t max_worker_helpers = 63;

// How many processors this process may run on (at least 1).
std::size_t usable_processors();

// Runs work(argument) on the calling thread and on up to `helpers` threads
// (at most max_worker_helpers) started with `create`, and returns once all
// of them have returned.  The helpers run with every signal blocked, so a
// signal is only ever handled by the threads that were there before.  A
// helper that cannot be started is simply missing: `work` must let each
// thread take pieces of the job until none is left, so that the calling
// thread alone finishes it if need be.
void run_on_threads(std::size_t helpers, void (*work)(void*), void* argument,
                    CreateThread create);

}  // namespace veltrim
