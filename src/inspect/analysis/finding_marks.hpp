#pragma once

// veltrim-inspect's analysis: which of a table's values stand on a line
// with a finding, for the picture to mark.

#include <cstddef>
#include <vector>

#include "inspect/analysis/inspection.hpp"

namespace veltrim::inspect {

// For each of `columns` consecutive shares of the table's values, split as
// column_ranges splits them, whether a value of it stands on a line that
// has a finding.  With as many columns as values, each share is one value.
// The values' lines are those of veltrim's own reader scan.
std::vector<bool> finding_marks(const Inspection& inspection, std::size_t columns);

}  // namespace veltrim::inspect
