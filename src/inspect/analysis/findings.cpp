/*
 * Merges two streams of findings over one open file into a single stream in line order, then
 * tallies it. Each source has a slot for one waiting finding and a flag for its end; next()
 * refills an empty slot, hands out the earlier finding and clears its slot. The summary asks
 * failed() after its loop, since a false from next() does not tell an end from a failure.
 */
#include "inspect/analysis/findings.hpp"

namespace veltrim::inspect {

FindingScan::FindingScan(const char* path, std::optional<std::uint64_t> values_to_write)
    : file_(path), lines_(file_.descriptor())
{
    if (values_to_write && file_.is_open())
        alignment_.emplace(file_.descriptor(), *values_to_write);
    if (!file_.is_open()) {
        lines_ended_ = true;
        alignment_ended_ = true;
    }
    // Without a count to write there is no alignment source; marking it ended keeps next() from
    // dereferencing an empty optional.
    alignment_ended_ = alignment_ended_ || !alignment_;
}

bool FindingScan::next(Finding& finding)
{
    if (!next_line_ && !lines_ended_) {
        Finding found;
        if (lines_.next(found))
            next_line_ = std::move(found);
        else
            lines_ended_ = true;
    }
    if (!next_alignment_ && !alignment_ended_) {
        Finding found;
        if (alignment_->next(found))
            next_alignment_ = std::move(found);
        else
            alignment_ended_ = true;
    }
    std::optional<Finding>* const taken =
        next_line_ && (!next_alignment_ || next_line_->line <= next_alignment_->line)
            ? &next_line_
            : &next_alignment_;
    if (!*taken)
        return false;
    finding = std::move(**taken);
    taken->reset();
    return true;
}

bool FindingScan::failed() const
{
    return !file_.is_open() || lines_.failed() || (alignment_ && alignment_->failed());
}

FindingSummary summarize_findings(const char* path, std::optional<std::uint64_t> values_to_write)
{
    FindingSummary summary;
    FindingScan scan(path, values_to_write);
    Finding finding;
    while (scan.next(finding)) {
        ++summary.counts[static_cast<std::size_t>(finding.kind)];
        ++summary.total;
        if (summary.first.size() < FindingSummary::held_for_text)
            summary.first.push_back(std::move(finding));
    }
    summary.failed = scan.failed();
    return summary;
}

}  // namespace veltrim::inspect
