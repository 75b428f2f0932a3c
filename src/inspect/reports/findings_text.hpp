#pragma once

// veltrim-inspect's reports: the text report's findings section.

#include <cstdio>
#include <string>

#include "inspect/analysis/inspection.hpp"

namespace veltrim::inspect {

// "findings: none", or "findings:" with a count of each kind found and the
// findings held for the text report, "line N: kind: sentence", followed by
// "… and M more" when there were more.
std::string findings_section(const FindingSummary& findings);

// The same with every finding of the table, found again as they are written
// so that none is held: for --all-findings.  False when `out` refuses them.
[[nodiscard]] bool write_all_findings(const Inspection& inspection, std::FILE* out);

}  // namespace veltrim::inspect
