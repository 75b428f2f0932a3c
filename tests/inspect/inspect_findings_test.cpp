// veltrim-inspect's alignment findings held to what the installed veltrim
// writes at its real paths for the same tables: where the update file's
// replaced lines stop carrying the values read from them, and where the
// writer runs out of values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_paths.hpp"
#include "inspect/support/finding_cases.hpp"
#include "inspect/support/json_report_schema.hpp"
#include "inspect/support/veltrim_at_real_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

using nlohmann::json;
using test::FindingCase;

constexpr char installed_inspect[] = VELTRIM_INSPECT_INSTALLED;
// Any update is due on these tables: their values swing by 200.
const std::vector<std::string> arguments = {"0.1", std::to_string(test::finding_case_taps), "1"};

sandbox::Outcome run_veltrim(const std::string& table)
{
    return test::run_installed_veltrim(table, arguments);
}

// The lines of the alignment findings veltrim-inspect reports on `table`.
std::vector<std::uint64_t> reported_lines(const std::string& table, const char* kind)
{
    sandbox::Setup setup;
    setup.arguments = {"--json", cal_file_path};
    setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
    setup.calibration = table;
    const sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, 1) << outcome.standard_error;
    EXPECT_TRUE(test::conforms_to_report_schema(outcome.standard_output));
    std::vector<std::uint64_t> lines;
    const json report = json::parse(outcome.standard_output);
    for (const json& finding : report.at("findings")) {
        if (finding.at("kind").get<std::string>() == kind)
            lines.push_back(finding.at("line").get<std::uint64_t>());
    }
    return lines;
}

// The first `count` lines of `table`.
std::string head_of(const std::string& table, std::uint64_t count)
{
    std::string head;
    std::istringstream in(table);
    std::string line;
    for (std::uint64_t i = 0; i < count && std::getline(in, line); ++i)
        head += line + "\n";
    return head;
}

// The table cut as veltrim's update must show it cut: each line into pieces
// of at most 127 bytes, the last with the newline.  Every piece that holds
// "power_delta" becomes a line of its own, written here "R\n"; the others
// are copied.  Returns the line, from 1, of each such piece, and in `shape`
// the update with its replacements so written.
std::vector<std::uint64_t> replaced_pieces(const std::string& table, std::string& shape)
{
    std::vector<std::uint64_t> lines;
    std::uint64_t line = 1;
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t newline = table.find('\n', at);
        const std::size_t line_end = newline == std::string::npos ? table.size() : newline + 1;
        const std::size_t piece_end = std::min(line_end, at + 127);
        const std::string piece = table.substr(at, piece_end - at);
        if (piece.find("power_delta") != std::string::npos) {
            shape += "R\n";
            lines.push_back(line);
        } else {
            shape += piece;
        }
        if (piece_end == line_end)
            ++line;
        at = piece_end;
    }
    return lines;
}

class AlignmentFindings : public testing::TestWithParam<FindingCase> {
protected:
    void SetUp() override { e2e::require_sandbox(); }
};

// Where veltrim's update file starts carrying, on a replaced line, another
// value than the one read from it, veltrim-inspect reports a misalignment,
// and nowhere else.  A long line gives several replacements.
TEST_P(AlignmentFindings, MisalignedWhereVeltrimsUpdateMovesTheValues)
{
    const FindingCase& row = GetParam();
    if (!reported_lines(row.table, "too_few_values").empty())
        GTEST_SKIP() << "veltrim writes no update for the table";
    const sandbox::Outcome veltrim = run_veltrim(row.table);
    ASSERT_EQ(veltrim.exit_status, 0);

    // Which line of the table each replacement in veltrim's update stands
    // for: the update, its replacements written "R\n", is the table cut
    // into its pieces.  The table holds nothing in the form of a
    // replacement itself.
    const std::regex replacement(R"( <power_delta>-?[0-9]+\.[0-9]{2}</power_delta>\n)");
    ASSERT_FALSE(std::regex_search(row.table, replacement));
    std::string expected_shape;
    const std::vector<std::uint64_t> written = replaced_pieces(row.table, expected_shape);
    EXPECT_EQ(std::regex_replace(veltrim.files.at(updated_cal_path).content, replacement, "R\n"),
              expected_shape);

    std::vector<std::uint64_t> moved;
    bool in_place = true;
    for (std::size_t k = 0; k < written.size() && k < row.read_lines.size(); ++k) {
        const bool here = written[k] == row.read_lines[k];
        if (in_place && !here)
            moved.push_back(written[k]);
        in_place = here;
    }
    EXPECT_EQ(reported_lines(row.table, "misaligned"), moved);
}

// veltrim's writer fails on the table cut after the line of the
// too_few_values finding, and not on the table cut just before it.
TEST_P(AlignmentFindings, TooFewValuesWhereVeltrimsWriterFails)
{
    const FindingCase& row = GetParam();
    const std::vector<std::uint64_t> reported = reported_lines(row.table, "too_few_values");
    const sandbox::Outcome whole = run_veltrim(row.table);
    if (reported.empty()) {
        EXPECT_EQ(whole.exit_status, 0);
        return;
    }
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_EQ(whole.exit_status, 74);
    EXPECT_EQ(run_veltrim(head_of(row.table, reported[0])).exit_status, 74);
    EXPECT_EQ(run_veltrim(head_of(row.table, reported[0] - 1)).exit_status, 0);
}

struct StrictCase {
    const char* name;
    std::optional<std::string> table;  // nothing: no calibration file
    std::vector<std::string> options;
    int status;
};

void PrintTo(const StrictCase& row, std::ostream* out)
{
    *out << row.name;
}

class Strict : public testing::TestWithParam<StrictCase> {
protected:
    void SetUp() override { e2e::require_sandbox(); }
};

// --strict makes a finding status 65, unless an earlier failure gives its
// own status; the report is the same either way.
TEST_P(Strict, FindingsGiveDataError)
{
    const StrictCase& row = GetParam();
    sandbox::Setup setup;
    setup.arguments = row.options;
    setup.arguments.push_back(cal_file_path);
    setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
    setup.calibration = row.table;
    const sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, row.status) << outcome.standard_error;
}

const std::string well_formed = test::finding_cases().front().table;
const std::string with_finding = "<t>\n  <power_delta>7dB</power_delta>\n</t>\n";

INSTANTIATE_TEST_SUITE_P(
    Tables, Strict,
    testing::Values(StrictCase{"none_update_due", well_formed, {"--strict"}, 1},
                    StrictCase{"a_finding", with_finding, {"--strict"}, 65},
                    StrictCase{"a_finding_without_strict_no_update", with_finding, {}, 0},
                    StrictCase{"a_finding_in_json", with_finding, {"--strict", "--json"}, 65},
                    StrictCase{"unreadable", std::nullopt, {"--strict"}, 66},
                    StrictCase{"unwritable_output", with_finding,
                               {"--strict", "--svg", "/proc/version"}, 74},
                    StrictCase{"refused_option", with_finding, {"--strict", "--bogus"}, 64}),
    [](const testing::TestParamInfo<StrictCase>& row) { return std::string(row.param.name); });

std::vector<FindingCase> alignment_cases()
{
    std::vector<FindingCase> cases;
    for (const FindingCase& row : test::finding_cases()) {
        for (const test::ExpectedFinding& finding : row.findings) {
            const std::string kind = finding.kind;
            if (kind == "misaligned" || kind == "too_few_values") {
                cases.push_back(row);
                break;
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Tables, AlignmentFindings, testing::ValuesIn(alignment_cases()),
                         [](const testing::TestParamInfo<FindingCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace veltrim
