#pragma once

// Puts the threaded reader and writer to work on small files, for as long
// as the object lives.

#include <cerrno>

#include "calfile/input/calfile_threading.hpp"

namespace veltrim::test {

struct Threading {
    std::size_t threads;            // the calling one included
    std::size_t reader_range = 0;   // 0: the default
    std::size_t reader_scan = std::size_t{128} * 1024;
    std::size_t writer_range = std::size_t{128} * 1024;
    std::size_t writer_ahead = 0;
    CreateThread create = pthread_create;
};

inline int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    return EAGAIN;
}

class ForcedThreading {
public:
    explicit ForcedThreading(const Threading& t)
        : previous_(replace_calfile_threading({0, 1, t.threads, t.reader_range, t.reader_scan, 0,
                                               t.writer_range, t.writer_ahead, t.create}))
    {
    }
    ~ForcedThreading() { replace_calfile_threading(previous_); }
    ForcedThreading(const ForcedThreading&) = delete;
    ForcedThreading& operator=(const ForcedThreading&) = delete;

private:
    CalfileThreading previous_;
};

}  // namespace veltrim::test
