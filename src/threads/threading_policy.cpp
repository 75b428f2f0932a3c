#include "threads/threading_policy.hpp"

namespace veltrim {

// The calibration file, measured on a 15-core virtual machine, over a file
// of a million lines (49 MB): the plain scan took 80 to 90 ms, the threaded
// one 35 to 50 ms.  Below a few megabytes the start of the threads costs
// about what they save, and a device's table of a few thousand lines never
// starts one.  Above, a thread is given a megabyte at least: a whole run on
// a 5 MB file took as long on four threads as on nine (10.3 to 11.3 ms in
// A/B pairs, the order swapped) and 9 to 14 per cent less processor time,
// while two threads saved nothing over none.
//
// The copy gains less: one thread writes the update file out in order, and
// its write(2) calls alone take 17 to 25 ms of the 33 MB copy.  With the
// threads kept from the read, the copy took 21 to 35 ms against the plain
// copy's 41 to 70, and a whole run on a 5 MB file 12.1 ms against 13.1.
//
// The copy waits for its first range before it writes anything, and each
// of its slots costs a page fault per page the first time a range is copied
// into it.  So a file of few ranges is cut finer: with the 5 MB file cut in
// 128 KiB ranges instead of 256 KiB, a whole run took 0.94 to 0.98 times as
// long and 0.93 to 0.95 times the processor time (two runs of 41 A/B pairs
// at 32 and at 1000 taps), while for a 49 MB file, already cut in 186
// ranges, 128 KiB ranges took 1.03 to 1.04 times as long.
//
// The filter: threads are worth their start only when the call is long.
// Measured on the same machine, shared with other work: starting and
// joining 14 threads took 1.8 ms at best and 25 ms on average under load.
// When the machine was quiet, 64 M multiply-adds took 2.2 ms on one core
// and 1.3 ms with a helper thread, 128 M took 4.4 ms and 1.6 ms with three.
// So only calls of 128 M and more start threads, where even a slow start
// costs little against the gain, and each thread is given at least 32 M, so
// that a call just past the threshold starts three helpers, not one per
// core.  A device table of a few thousand values with 1000 taps is under
// 10 M and never starts a thread.
//
// Threads that a run keeps from its read of a large file cost a wake-up,
// not a start: with them, the 32 M multiply-adds of a million values and
// 32 taps took 0.5 ms against 1.9 ms on one core, and the 3.2 M of 100,000
// values and 32 taps 0.28 to 0.31 ms against 0.41 to 0.52 (the filter's
// step timed from inside the process, 28 runs each).  So calls from 2 M on
// take them, half a million multiply-adds a thread at least.
//
// Past eight threads, each step gains little and costs much.  Whole runs on
// a 49 MB file, in A/B pairs (21 to 25 each): with the read and the copy on
// fourteen threads, a run took 1.04 to 1.08 times the processor time of
// eight for 0.93 to 0.97 times the wall time; with the filter's 1 G
// multiply-adds of 1000 taps on fourteen, 1.14 times the processor time for
// 1.02 times the wall time.  So no step takes more than eight, the one
// calling included.
constinit Seam<ThreadingPolicy> threading_policy{ThreadingPolicy{
    .file =
        {
            .min_threaded_bytes = 4u << 20,
            .min_bytes_per_thread = 1024u << 10,
            .threads = 0,
            .most_threads = 8,
            .reader_range_bytes = 0,
            .reader_scan_bytes = 128u << 10,
            .writer_min_threaded_bytes = 4u << 20,
            .writer_range_bytes = 256u << 10,
            .writer_min_ranges = 32,
            .writer_ranges_ahead = 0,
        },
    .filter =
        {
            .min_threaded_macs = 128'000'000,
            .min_macs_per_thread = 32'000'000,
            .min_pooled_macs = 2'000'000,
            .min_macs_per_pooled_thread = 500'000,
            .most_threads = 8,
        },
    .create_thread = pthread_create,
}};

}  // namespace veltrim
