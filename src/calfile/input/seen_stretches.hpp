#pragma once

// The calibration file's input: the stretches of a file that those who
// watch its reads have seen whole, noted from any thread, and what lies
// between them once the reads are over.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace veltrim {

class SeenStretches {
public:
    // Room for a note of every stretch a reader of 16 KiB reads or more
    // makes of a file of `size` bytes, and of the short ones at the ends of
    // its ranges.
    explicit SeenStretches(std::uint64_t size);

    // False when the memory for the notes could not be had.
    [[nodiscard]] bool has_room() const { return notes_ != nullptr; }

    // A note for a stretch, from any thread; false when every note is
    // taken, and the stretch must be left as though it was never seen.
    [[nodiscard]] bool take(std::size_t& slot);
    void note(std::size_t slot, std::uint64_t begin, std::uint64_t end)
    {
        notes_[slot] = {begin, end};
    }

    // Once the reads are over, by one thread: gap(from, to) for each
    // stretch of the file before `end` that no note covers, in file order,
    // until one returns false, and then false.  The noted stretches never
    // overlap.  `covered` is the end of the last one noted, 0 for none.
    template <class Gap>
    [[nodiscard]] bool each_gap(std::uint64_t end, Gap&& gap, std::uint64_t& covered);

private:
    struct Stretch {
        std::uint64_t begin;
        std::uint64_t end;
    };

    std::unique_ptr<Stretch[]> notes_;
    std::size_t slots_ = 0;
    std::atomic<std::size_t> taken_{0};
};

template <class Gap>
bool SeenStretches::each_gap(std::uint64_t end, Gap&& gap, std::uint64_t& covered)
{
    covered = 0;
    const std::size_t noted = std::min(taken_.load(), slots_);
    Stretch* const first = notes_.get();
    std::sort(first, first + noted,
              [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
    for (std::size_t i = 0; i < noted; ++i) {
        if (first[i].begin > covered && !gap(covered, first[i].begin))
            return false;
        covered = std::max(covered, first[i].end);
    }
    return covered >= end || gap(covered, end);
}

}  // namespace veltrim
