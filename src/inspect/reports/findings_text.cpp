/*
 * Words the findings of a table as text: a count for each kind present, then one line for each
 * finding. findings_section works from the findings held in the summary, while write_all_findings
 * scans the file again and writes as it goes. Both build on counts_text and finding_text, so their
 * lines look alike.
 */
#include "inspect/reports/findings_text.hpp"

#include <cstddef>

namespace veltrim::inspect {
namespace {

std::string counts_text(const FindingSummary& findings)
{
    if (findings.total == 0)
        return "findings: none\n";
    std::string out = "findings:\n";
    for (const FindingKind kind : all_finding_kinds()) {
        const std::uint64_t count = findings.counts[static_cast<std::size_t>(kind)];
        if (count != 0)
            out.append("  ").append(finding_kind_name(kind)).append(": ").append(std::to_string(count)).append("\n");
    }
    return out;
}

std::string finding_text(const Finding& finding)
{
    std::string out = "  line ";
    out.append(std::to_string(finding.line)).append(": ").append(finding_kind_name(finding.kind));
    out.append(": ").append(finding.text).append("\n");
    return out;
}

}  // namespace

std::string findings_section(const FindingSummary& findings)
{
    std::string out = counts_text(findings);
    for (const Finding& finding : findings.first)
        out += finding_text(finding);
    // total also counts findings that are not held: with 25 found and 20 held, the line says 5
    // more.
    if (findings.total > findings.first.size()) {
        out.append("  \u2026 and ").append(std::to_string(findings.total - findings.first.size()));
        out.append(" more (--all-findings shows every one)\n");
    }
    return out;
}

bool write_all_findings(const Inspection& inspection, std::FILE* out)
{
    if (std::fputs(counts_text(inspection.findings).c_str(), out) < 0)
        return false;
    // The summary already says that there is nothing to find, so the second scan is spared.
    if (inspection.findings.total == 0)
        return true;
    FindingScan scan(inspection.file.c_str(), spare_values(inspection),
                         inspection.findings.alignment_sought);
    Finding finding;
    while (scan.next(finding)) {
        if (std::fputs(finding_text(finding).c_str(), out) < 0)
            return false;
    }
    return true;
}

}  // namespace veltrim::inspect
