#pragma once

// When and how the reader, the copy and the filter spread their work over
// threads: one policy, one seam for the tests that force threads on small
// jobs or make thread creation fail.

#include <cstddef>
#include <cstdint>

#include "common/seam.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {

// The calibration file's read and copy.
struct FileThreading {
    // Files smaller than this are read and copied on the calling thread.
    std::uint64_t min_threaded_bytes;
    // Each thread gets at least this many bytes of the file.
    std::uint64_t min_bytes_per_thread;
    // 0: as many threads as the file size and the processors make useful;
    // otherwise exactly this many, the calling one included (for tests).
    std::size_t threads;
    // Where `threads` is 0, at most this many, the calling one included
    // (0: as many as the processors).
    std::size_t most_threads;
    // The reader hands out the file in ranges of this many bytes; 0: a few
    // ranges per thread.
    std::size_t reader_range_bytes;
    // Each reading thread scans through a buffer of this many bytes; a
    // token longer than about half of it sends the file to the sequential
    // scan.
    std::size_t reader_scan_bytes;
    // Files smaller than this are copied on the calling thread alone.
    std::uint64_t writer_min_threaded_bytes;
    // The writer hands out the file in ranges of this many bytes,
    std::size_t writer_range_bytes;
    // halved while the file makes fewer than this many of them, but not
    // below 64 KiB (0: never halved).
    std::size_t writer_min_ranges;
    // A range the writer has copied waits in memory until those before it
    // are written out; at most this many ranges are copied ahead (0: two
    // more than there are threads).
    std::size_t writer_ranges_ahead;
};

// The FIR filter.
struct FilterThreading {
    // Calls with fewer multiply-adds (outputs times taps) than this stay on
    // the calling thread.
    std::size_t min_threaded_macs;
    // Each thread gets at least this many multiply-adds, so that a call just
    // above the threshold starts only a few threads.
    std::size_t min_macs_per_thread;
    // The same two for the threads of a WorkerPool that are already
    // running: below min_threaded_macs, calls of this many and more are
    // spread over those, and no more are started.
    std::size_t min_pooled_macs;
    std::size_t min_macs_per_pooled_thread;
    // At most this many threads, the calling one included (0: as many as
    // the processors).
    std::size_t most_threads;
};

struct ThreadingPolicy {
    FileThreading file;
    FilterThreading filter;
    // Starts every helper thread, as pthread_create(3) does.
    CreateThread create_thread;
};

// The policy in force: the measured default unless a test has put in
// another.
extern Seam<ThreadingPolicy> threading_policy;

}  // namespace veltrim
