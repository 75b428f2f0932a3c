#pragma once

// The calibration file's input: the thresholds by which the reader and
// the writer cut one file over threads.

#include <cstddef>
#include <cstdint>

#include "threads/worker_threads.hpp"

namespace veltrim {

// When and how the reader and the writer spread a calibration file over
// threads.
struct CalfileThreading {
    // Files smaller than this are read and copied on the calling thread.
    std::uint64_t min_threaded_bytes;
    // Each thread gets at least this many bytes of the file.
    std::uint64_t min_bytes_per_thread;
    // 0: as many threads as the file size and the processors make useful;
    // otherwise exactly this many, the calling one included (for tests).
    std::size_t threads;
    // The reader hands out the file in ranges of this many bytes; 0: a few
    // ranges per thread.
    std::size_t reader_range_bytes;
    // Each reading thread scans through a buffer of this many bytes; a
    // token longer than about half of it sends the file to the sequential
    // scan.
    std::size_t reader_scan_bytes;
    // Files smaller than this are copied on the calling thread alone.
    std::uint64_t writer_min_threaded_bytes;
    // The writer hands out the file in ranges of this many bytes.
    std::size_t writer_range_bytes;
    // A range the writer has copied waits in memory until those before it
    // are written out; at most this many ranges are copied ahead (0: two
    // more than there are threads).
    std::size_t writer_ranges_ahead;
    CreateThread create_thread;
};

// The policy in force: the default unless a test has put in another.
const CalfileThreading& calfile_threading();
const CalfileThreading& default_calfile_threading();

// Puts `threading` in force and returns the policy it replaces.
CalfileThreading replace_calfile_threading(const CalfileThreading& threading);

// The threads, the calling one included, to use on a file of `bytes`
// bytes; 0 when the file is to be handled on the calling thread alone, the
// plain way.
std::size_t calfile_thread_count(std::uint64_t bytes);

}  // namespace veltrim
