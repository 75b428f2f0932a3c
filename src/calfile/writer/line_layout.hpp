#pragma once

// The calibration file's writer: the measure its threaded copy takes of the
// file before it copies (where the lines of each range begin and end, and
// how many of their chunks mention "power_delta" and how many do not),
// taken instead from the bytes the reader's threads read, as they pass.
// The copy then reads again only the ranges that keep a chunk of the file,
// and not the file twice.
//
// Each stretch the reader reads inside its ranges is seen once, on the
// thread that read it; the whole lines of each are measured there, while
// they are still in the cache, and the stretch is noted.  A line across two
// stretches is measured once both its halves are seen (LineHalves).
// finish() reads and measures what no stretch held (a line whose halves did
// not meet, anything the reader did not read) and puts the ranges
// together, as the copy's own measure would find them.
//
//     file:      |--line--|--line--|--line--|--line--|--line--|
//     stretches: [===== read ======)[====== read =======)
//     measured:   ^line^  ^line^      ^line^  ^line^
//     halves:                 ^^^^^^^^
//     finish():                                       ^^^^^^^...
//
// A stretch seen when every note is taken is left out whole, and read
// again by finish(); so is everything when the reader read without
// threads.  When that is more than a small part of the file, finish()
// declines, and the copy measures for itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "calfile/input/read_observer.hpp"
#include "calfile/input/seen_stretches.hpp"
#include "calfile/writer/line_halves.hpp"

namespace veltrim {

// The whole lines whose first byte lies in one range of the file.
struct LineRange {
    std::uint64_t begin;
    std::uint64_t end;
    // Their chunks that mention "power_delta", and those copied as they are.
    std::size_t mentions;
    std::size_t plain_chunks;
    // Index, from start_index on, of the value for the first mention.
    std::size_t first_value;
};

class LineLayout final : public ReadObserver {
public:
    // For a copy of the file's first `size` bytes in ranges of
    // `range_bytes`, whose last line may run on for `longest_range` bytes
    // from the byte before the range.
    LineLayout(std::uint64_t size, std::uint64_t range_bytes, std::uint64_t longest_range);
    LineLayout(const LineLayout&) = delete;
    LineLayout& operator=(const LineLayout&) = delete;
    ~LineLayout() = default;

    void seen(std::uint64_t position, const char* data, std::size_t length) override;

    // Once the reads are over: measures what they did not hold, from the
    // file open at `fd`, and puts the ranges together.  False when that
    // would read more than a small part of the file again, when a read
    // fails, when a range's last line runs on too far, or when memory was
    // short: the copy then measures the file itself.
    [[nodiscard]] bool finish(int fd);

    // After a finish() that returned true: each range as the copy's own
    // measure finds it, first_value left 0; an empty one is 0 to 0.
    [[nodiscard]] const LineRange* ranges() const { return ranges_.get(); }
    [[nodiscard]] std::size_t range_count() const { return range_count_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] std::uint64_t range_bytes() const { return range_bytes_; }
    // What finish() read again of the file.
    [[nodiscard]] std::uint64_t bytes_read_again() const { return read_again_; }

private:
    class Tallying;
    // What the lines that start in one range hold, gathered from every
    // thread.
    struct RangeTally {
        std::atomic<std::uint64_t> first_line;  // no_line until one is seen
        std::atomic<std::size_t> mentions;
        std::atomic<std::size_t> plain_chunks;
    };
    static constexpr std::uint64_t no_line = UINT64_MAX;

    void tally(std::size_t range, std::uint64_t first_line, std::size_t mentions,
               std::size_t plain_chunks);
    static void measure_lines(Tallying& tallying, std::uint64_t begin, std::string_view lines);
    static void measure_chunks(Tallying& tallying, std::uint64_t begin, std::string_view lines);
    void measure_stretch(std::uint64_t begin, std::string_view lines);
    bool measure_again(int fd, std::uint64_t from, std::uint64_t to);
    bool put_together();

    std::uint64_t size_;
    std::uint64_t range_bytes_;
    std::uint64_t longest_range_;
    std::size_t range_count_ = 0;
    std::unique_ptr<RangeTally[]> tallies_;
    // The stretches whose lines are tallied.
    SeenStretches seen_;
    // The lines two stretches cut between them; none kept when null.
    std::unique_ptr<LineHalves> halves_;
    // Where the last line measured ends: its newline, or the end of the file.
    std::uint64_t last_line_end_ = 0;
    std::uint64_t read_again_ = 0;
    std::unique_ptr<LineRange[]> ranges_;
};

}  // namespace veltrim
