#pragma once

// veltrim-inspect's findings: the findings that one line of a table shows
// by itself, under the rules of veltrim's reader and writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/findings/finding.hpp"
#include "inspect/findings/scan_positions.hpp"

namespace veltrim::inspect {

// Looks at each line of a table, in order, for every kind of finding but
// `misaligned` and `too_few_values`.  The reader's rules: a token (bytes
// between white space) that holds "</power_delta>" gives one value, the
// number at the start of its text from offset 13 to that tag.  The writer's:
// a line of at most 127 bytes, its newline counted, that mentions
// "power_delta" is replaced whole by one element.  An element whose closing
// tag comes on a later line than its opening tag is told where it ends.
class LineFindings {
public:
    explicit LineFindings(int fd);

    // The next finding, in line order; false when there is none left.
    [[nodiscard]] bool next(Finding& finding);
    [[nodiscard]] bool failed() const { return input_.failed(); }

    // The lines so far that mention power_delta and are not one plain
    // element: indentation, "<power_delta>", a decimal of at most 30
    // digits, the closing tag and a newline, within 127 bytes.  While there
    // is none, the reader gives one value for each line that mentions
    // power_delta and the writer replaces each such line once: no value can
    // land elsewhere, nor the writer run out of them.
    [[nodiscard]] std::uint64_t other_mentions() const { return other_mentions_; }

private:
    // The next line, its newline included, into line_view_; false at the end.
    [[nodiscard]] bool read_line();
    void look_at_line();
    void look_at_token(std::string_view token);
    void add(FindingKind kind, std::string text);

    CountedRange input_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    std::string line_;           // a line that straddles two reads
    std::string_view line_view_; // the line read last, in buffer_ or line_
    std::uint64_t line_number_ = 0;
    // The line of an opening tag whose element has not ended yet, or 0.
    std::uint64_t open_since_ = 0;
    std::vector<Finding> found_;  // on the line looked at, in order
    std::size_t given_ = 0;       // of found_
    std::uint64_t other_mentions_ = 0;
};

// True when `line`, its newline included, is the form a table should have:
// indentation (spaces and tabs), "<power_delta>", a decimal of at most 30
// digits with an optional sign and point, the closing tag and the newline,
// in fewer than 128 bytes.  Such a line has no finding, and most lines of a
// table are such lines: they are passed over without a closer look.
bool is_plain_element_line(std::string_view line);

// What the reader makes of the bytes of one token: whether it holds a value,
// and how its value text reads.  For the tests, which hold it to the
// reader's own results.
struct TokenReading {
    bool holds_value = false;
    bool glued = false;          // another closing tag follows the first
    std::size_t text_size = 0;   // of the value text
    std::size_t number_size = 0; // of the number at its start, 0 for none
    float value = 0.0F;
};
TokenReading read_token(std::string_view token);

}  // namespace veltrim::inspect
