// The values the picture marks: those on a line with a finding, and the
// picture's legend entry for them only when it marks any.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "inspect/analysis/finding_marks.hpp"
#include "inspect/reports/report_svg.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

constexpr char legend[] = "a value on a line with a finding";

struct MarkCase {
    const char* name;
    std::string table;
    std::vector<bool> marks;  // one for each value
};

void PrintTo(const MarkCase& row, std::ostream* out)
{
    *out << row.name;
}

class FindingMarks : public testing::TestWithParam<MarkCase> {};

TEST_P(FindingMarks, MarkTheValuesOnLinesWithFindings)
{
    const MarkCase& row = GetParam();
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    test::write_file(path, row.table);
    Inspection inspection;
    inspect_table(path.c_str(), {32, 0.1F, 1}, inspection);
    ASSERT_EQ(inspection.run.value_count, row.marks.size());
    EXPECT_EQ(finding_marks(inspection, row.marks.size()), row.marks);
    const bool any = std::find(row.marks.begin(), row.marks.end(), true) != row.marks.end();
    EXPECT_EQ(render_svg(inspection).find(legend) != std::string::npos, any);
    // Shares of several values are marked when any of them is.
    EXPECT_EQ(finding_marks(inspection, 1), std::vector<bool>{any});
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FindingMarks,
    testing::Values(
        MarkCase{"none",
                 "<t>\n<power_delta>1</power_delta>\n<power_delta>-9</power_delta>\n</t>\n",
                 {false, false}},
        MarkCase{"the second value",
                 "<t>\n<power_delta>1</power_delta>\n<power_delta>-9dB</power_delta>\n"
                 "<power_delta>4</power_delta>\n</t>\n",
                 {false, true, false}},
        MarkCase{"from a misalignment on",
                 "<t>\n<power_delta>1</power_delta>\n<!-- power_delta -->\n"
                 "<power_delta>-9</power_delta>\n<power_delta>4</power_delta>\n</t>\n",
                 // The misalignment stands on the comment's line, which has no value.
                 {false, false, false}},
        MarkCase{"both of a line",
                 "<t>\n<power_delta>1</power_delta> <power_delta>-9</power_delta>\n"
                 "<power_delta>4</power_delta>\n</t>\n",
                 {true, true, true}}),
    [](const testing::TestParamInfo<MarkCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == ' ')
                c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace veltrim::inspect
