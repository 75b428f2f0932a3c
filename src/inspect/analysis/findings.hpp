#pragma once

// veltrim-inspect's analysis: every finding of a table, in line order, and
// the summary the reports keep of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "calfile/input/input_file.hpp"
#include "inspect/analysis/alignment_findings.hpp"
#include "inspect/analysis/finding.hpp"
#include "inspect/analysis/line_findings.hpp"

namespace veltrim::inspect {

// The findings of the table at `path`, made on demand so that any number of
// them takes no more memory than one: the per-line ones and, when veltrim
// would write values, the alignment ones, merged by line (on a line that has
// both, the per-line ones first).  `values_to_write` is how many values the
// writer would have, nothing when none was read: then nothing is written
// and no value can land anywhere.
class FindingScan {
public:
    FindingScan(const char* path, std::optional<std::uint64_t> values_to_write);
    FindingScan(const FindingScan&) = delete;
    FindingScan& operator=(const FindingScan&) = delete;

    [[nodiscard]] bool is_open() const { return file_.is_open(); }
    // The next finding; false when there is none left.
    [[nodiscard]] bool next(Finding& finding);
    // True when a read failed: the findings end there.
    [[nodiscard]] bool failed() const;

private:
    InputFile file_;  // read by position only
    LineFindings lines_;
    std::optional<AlignmentFindings> alignment_;
    std::optional<Finding> next_line_;
    std::optional<Finding> next_alignment_;
    bool lines_ended_ = false;
    bool alignment_ended_ = false;
};

// What the reports keep of the findings: a count of each kind, and the first
// few for the text report.
struct FindingSummary {
    static constexpr std::size_t held_for_text = 20;

    std::array<std::uint64_t, finding_kind_count> counts{};
    std::uint64_t total = 0;
    std::vector<Finding> first;  // at most held_for_text
    bool failed = false;         // the table could not be read to its end
};

// Counts the findings of the table at `path` and keeps the first of them.
FindingSummary summarize_findings(const char* path, std::optional<std::uint64_t> values_to_write);

}  // namespace veltrim::inspect
