#pragma once

// The quick look, done on the bytes veltrim's own reader reads as they pass
// rather than on a second read of the file.
//
// While a PlainLineWatch lives, every pread(2) through the system-call
// table goes through it; for its file, the whole lines of each block read
// are checked for the plain form while they are still in the cache, on the
// reader's thread, and the stretch they fill is noted.  Afterwards
// only_plain_mentions() reads and checks what no block held whole: the
// lines that cross from one block into the next, and whatever the reader
// did not read at all.  So the answer is the quick look's, whatever and
// however much the reader read.
//
//     file:    |----line----|----line----|----line----|----line----|
//     blocks:  [=== block A ======]    [===== block B ========]
//     checked:  ^line^line^          ^line^line^line^
//     gaps:                    ^^^^^^^^          (read again) ^^^^^^^...
//
// One watch lives at a time: it is made before the reader's threads start
// and destroyed after they end, by the one thread that runs the inspection,
// as a seam asks.  A second one made while the first lives watches nothing,
// and its answer comes from a read of its own.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "calfile/input/seen_stretches.hpp"
#include "common/seam.hpp"
#include "common/system_calls.hpp"

namespace veltrim::inspect {

class PlainLineWatch {
public:
    // Watches the reads of the `size` bytes of the file open at `fd`.
    PlainLineWatch(int fd, std::uint64_t size);
    ~PlainLineWatch();
    PlainLineWatch(const PlainLineWatch&) = delete;
    PlainLineWatch& operator=(const PlainLineWatch&) = delete;

    // Once the reads are over: true when every line of the file that
    // mentions "power_delta" is a plain element line, as only_plain_mentions
    // tells.  Ends the watch.
    [[nodiscard]] bool only_plain_mentions();

private:
    static ssize_t watched_pread(int fd, void* buffer, std::size_t count, off_t offset);
    void look(const char* block, std::size_t length, std::uint64_t offset);
    void stop_watching();

    int fd_;
    std::uint64_t size_;
    // The stretches of whole plain lines seen; a block past the last note
    // is not noted, and its lines are read again.
    SeenStretches seen_;
    std::atomic<bool> plain_{true};
    SystemCalls underneath_{};
    std::optional<ScopedOverride<SystemCalls>> watching_;
};

}  // namespace veltrim::inspect
