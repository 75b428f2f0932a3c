/*
 * Finds which plot columns hold a value with a finding, by reading the file again and walking its
 * value lines and its findings side by side, matched by line number.
 */
#include "inspect/analysis/finding_marks.hpp"

#include <cstdint>

#include "calfile/input/input_file.hpp"
#include "inspect/analysis/plot_columns.hpp"

namespace veltrim::inspect {

std::vector<bool> finding_marks(const Inspection& inspection, std::size_t columns)
{
    std::vector<bool> marks(columns, false);
    const std::size_t count = inspection.run.value_count;
    if (inspection.findings.total == 0 || count == 0 || columns == 0)
        return marks;
    const InputFile file(inspection.file.c_str());
    if (!file.is_open())
        return marks;
    ReadValueLines values(file.descriptor());
    FindingScan scan(inspection.file.c_str(), spare_values(inspection),
                         inspection.findings.alignment_sought);

    // Both come in line order: one pass over each.
    Finding finding;
    bool more = scan.next(finding);
    std::size_t column = 0;
    std::uint64_t line = 0;
    for (std::size_t k = 0; more && k < count && values.next(line); ++k) {
        // Drops findings on earlier lines, both those already marked and those whose line held no
        // value.
        while (more && finding.line < line)
            more = scan.next(finding);
        // With starts 0, 4 and 8, value 4 moves on to column 1; the bound stops at the last
        // column.
        while (column + 1 < columns && column_start(column + 1, count, columns) <= k)
            ++column;
        if (more && finding.line == line)
            marks[column] = true;
    }
    return marks;
}

}  // namespace veltrim::inspect
