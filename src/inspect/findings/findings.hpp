#pragma once

// veltrim-inspect's findings: every finding of a table, in line order, and
// the summary the reports keep of them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "calfile/input/input_file.hpp"
#include "inspect/findings/alignment_findings.hpp"
#include "inspect/findings/finding.hpp"
#include "inspect/findings/line_findings.hpp"

namespace veltrim::inspect {

// The findings of the table at `path`, made on demand so that any number of
// them takes no more memory than one: the per-line ones and the alignment
// ones, merged by line (on a line that has both, the per-line ones first).
// The writer has `spare_values` values more than the reader reads (half
// the taps).  Without `alignment`, the alignment findings are left out: for a
// table whose every mention of power_delta is a plain element line (see
// LineFindings::other_mentions), which has none.
class FindingScan {
public:
    FindingScan(const char* path, std::uint64_t spare_values, bool alignment = true);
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
    AlignmentFindings alignment_;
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
    // Some line mentions power_delta and is no plain element line: only
    // then can there be alignment findings, and only then are they sought.
    bool alignment_sought = false;
};

// Counts the findings of the table at `path` and keeps the first of them.
// The per-line findings come first; the alignment ones, which take veltrim's
// reader and writer scans over the whole file, are sought after them, only
// when a line calls for it.
// With `abandoned`, the count stops early once it is set: the summary is
// then of no use.
FindingSummary summarize_findings(const char* path, std::uint64_t spare_values,
                                  const std::atomic<bool>* abandoned = nullptr);

// The same for the table open as `file`.
FindingSummary summarize_findings(const InputFile& file, std::uint64_t spare_values,
                                  const std::atomic<bool>* abandoned = nullptr);

// The same for the table open as `file`, without the quick look first: for
// a table that has a line to look closer at.
FindingSummary summarize_line_by_line(const InputFile& file, std::uint64_t spare_values,
                                      const std::atomic<bool>* abandoned = nullptr);

}  // namespace veltrim::inspect
