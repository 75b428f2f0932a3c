#pragma once

// veltrim-inspect's findings: where the writer's replaced lines stop
// carrying the values read from them, and where it runs out of values.

#include <cstdint>
#include <deque>
#include <optional>

#include "inspect/findings/finding.hpp"
#include "inspect/findings/scan_positions.hpp"

namespace veltrim::inspect {

// The `misaligned` and `too_few_values` findings of a table, from veltrim's
// own reader and writer scans run side by side over it.  The k-th value read
// goes to the k-th replaced chunk; where the two stand on different lines,
// the value lands elsewhere than it came from.  How far is told in places:
// the lines that give or take a value, in file order, so that one element
// too many or too few on the way counts one place whatever lies between.
//
// A finding is made where the shift begins or changes; a table that comes
// back into line makes none.  The writer has `spare_values` values more than
// the reader reads (half the taps): the mention after the last of them
// finds none.  Without any value read nothing is written, and there is no
// finding.
class AlignmentFindings {
public:
    AlignmentFindings(int fd, std::uint64_t spare_values);

    // The next finding, in line order; false when there is none left.
    [[nodiscard]] bool next(Finding& finding);
    [[nodiscard]] bool failed() const { return reader_.failed() || writer_.failed(); }

private:
    // A value's or a chunk's line, and its place.
    struct Placed {
        std::uint64_t line = 0;
        std::uint64_t place = 0;
        std::uint64_t index = 0;  // of a chunk among the replaced ones
    };

    // Takes the next line of either scan, the earlier first.  False when
    // both have ended.
    [[nodiscard]] bool advance();
    void place(std::uint64_t line, std::uint64_t index, std::deque<Placed>& into);
    // Once the reader has ended, the number of values to write is known.
    void reader_ends();
    void out_of_values(const Placed& chunk);
    // Compares the k-th value with the k-th chunk; true with `finding` made
    // when the shift begins or changes there.
    [[nodiscard]] bool compare(const Placed& read, const Placed& written, Finding& finding);

    ReadValueLines reader_;
    ReplacedLines writer_;
    std::uint64_t spare_values_;
    std::uint64_t reads_ = 0;
    std::optional<std::uint64_t> values_to_write_;  // once the reader has ended
    std::optional<std::uint64_t> next_read_;
    std::optional<std::uint64_t> next_written_;
    bool reader_ended_ = false;
    bool writer_ended_ = false;
    // Read values and replaced chunks not paired yet: only one of them is
    // ever non-empty.
    std::deque<Placed> read_;
    std::deque<Placed> written_;
    std::uint64_t chunks_ = 0;          // replaced chunks seen
    std::uint64_t places_ = 0;          // distinct lines placed so far
    std::uint64_t last_placed_line_ = 0;
    std::int64_t shift_ = 0;            // of the last pair compared
    std::optional<Finding> out_of_values_;
};

}  // namespace veltrim::inspect
