#pragma once

// Puts the threaded reader and writer to work on small files, for as long
// as the object lives.

#include <cerrno>

#include "common/seam.hpp"
#include "threads/threading_policy.hpp"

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
    explicit ForcedThreading(const Threading& t) : forced_(threading_policy, forced_policy(t)) {}
    ForcedThreading(const ForcedThreading&) = delete;
    ForcedThreading& operator=(const ForcedThreading&) = delete;
    ~ForcedThreading() = default;

private:
    static ThreadingPolicy forced_policy(const Threading& t)
    {
        ThreadingPolicy policy = threading_policy.get();
        policy.file = {
            .min_threaded_bytes = 0,
            .min_bytes_per_thread = 1,
            .threads = t.threads,
            .most_threads = 0,
            .reader_range_bytes = t.reader_range,
            .reader_scan_bytes = t.reader_scan,
            .writer_min_threaded_bytes = 0,
            .writer_range_bytes = t.writer_range,
            // The ranges are those the test asks for.
            .writer_min_ranges = 0,
            .writer_ranges_ahead = t.writer_ahead,
        };
        policy.create_thread = t.create;
        return policy;
    }

    ScopedOverride<ThreadingPolicy> forced_;
};

}  // namespace veltrim::test
