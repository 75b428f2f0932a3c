/*
 * Brings the per-line and the alignment findings of one table together, either one at a time or as
 * counts with the first few kept. FindingScan holds one finding of each sort ready and hands out
 * the one on the earlier line. The summaries taken from a path or an open file try a quick look
 * for plain tables first; the line-by-line count then runs the alignment scan only if some line
 * called for it. A failure to open or read ends up in the failed flag.
 */
#include "inspect/findings/findings.hpp"

#include <algorithm>

#include "calfile/input/calfile_threading.hpp"
#include "inspect/findings/plain_table.hpp"

namespace veltrim::inspect {
namespace {

template <class Scan>
void count_findings(Scan& scan, FindingSummary& summary, const std::atomic<bool>* abandoned)
{
    Finding finding;
    while (scan.next(finding)) {
        // Tested only after a finding is fetched: a scan that meets none runs to its end whatever
        // the flag says, and the finding in hand is left uncounted.
        if (abandoned != nullptr && abandoned->load(std::memory_order_relaxed))
            break;
        ++summary.counts[static_cast<std::size_t>(finding.kind)];
        ++summary.total;
        // A copy: the finding is filled afresh on the next turn.
        if (summary.first.size() < FindingSummary::held_for_text)
            summary.first.push_back(finding);
    }
    summary.failed = summary.failed || scan.failed();
}

}  // namespace

FindingScan::FindingScan(const char* path, std::uint64_t spare_values, bool alignment)
    : file_(path), lines_(file_.descriptor()), alignment_(file_.descriptor(), spare_values)
{
    // A file that did not open ends both sources at once, so next() gives false straight away;
    // failed() tells this from a table without findings.
    lines_ended_ = !file_.is_open();
    alignment_ended_ = !file_.is_open() || !alignment;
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
        if (alignment_.next(found))
            next_alignment_ = std::move(found);
        else
            alignment_ended_ = true;
    }
    // With both sources ended this points at the empty next_alignment_, which the test below turns
    // into false.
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
    return !file_.is_open() || lines_.failed() || alignment_.failed();
}

FindingSummary summarize_findings(const char* path, std::uint64_t spare_values,
                                  const std::atomic<bool>* abandoned)
{
    const InputFile file(path);
    return summarize_findings(file, spare_values, abandoned);
}

FindingSummary summarize_findings(const InputFile& file, std::uint64_t spare_values,
                                  const std::atomic<bool>* abandoned)
{
    FindingSummary summary;
    if (!file.is_open()) {
        summary.failed = true;
        return summary;
    }
    // Most tables have no finding: that is told quickly, on as many threads
    // as veltrim would read the file on (none for a device's table, nor in
    // a sweep or a batch), before the findings are looked for one line after
    // another.
    const std::size_t veltrims = calfile_thread_count(file.size_at_open());
    // A count of 0 still gives one thread to look with, and 12 would give 8.
    const std::size_t threads = std::clamp<std::size_t>(veltrims, 1, 8);
    if (only_plain_mentions(file.descriptor(), file.size_at_open(), threads))
        return summary;
    return summarize_line_by_line(file, spare_values, abandoned);
}

FindingSummary summarize_line_by_line(const InputFile& file, std::uint64_t spare_values,
                                      const std::atomic<bool>* abandoned)
{
    FindingSummary summary;
    LineFindings lines(file.descriptor());
    count_findings(lines, summary, abandoned);
    summary.alignment_sought = lines.other_mentions() > 0;
    if (!summary.alignment_sought)
        return summary;

    // The alignment findings, merged into the first held as FindingScan
    // merges them: by line, the per-line ones first.
    FindingSummary aligned;
    AlignmentFindings alignment(file.descriptor(), spare_values);
    count_findings(alignment, aligned, abandoned);
    std::vector<Finding> first;
    std::size_t i = 0;
    std::size_t j = 0;
    std::vector<Finding>& a = summary.first;
    std::vector<Finding>& b = aligned.first;
    while (first.size() < FindingSummary::held_for_text && (i < a.size() || j < b.size())) {
        const bool from_lines = j == b.size() || (i < a.size() && a[i].line <= b[j].line);
        first.push_back(std::move(from_lines ? a[i++] : b[j++]));
    }
    summary.first = std::move(first);
    for (std::size_t k = 0; k < finding_kind_count; ++k)
        summary.counts[k] += aligned.counts[k];
    summary.total += aligned.total;
    summary.failed = summary.failed || aligned.failed;
    return summary;
}

}  // namespace veltrim::inspect
