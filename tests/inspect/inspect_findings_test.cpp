// veltrim-inspect's alignment findings held to what the installed veltrim
// writes at its real paths for the same tables: where the update file's
// replaced lines stop carrying the values read from them, and where the
// writer runs out of values.

#include <gtest/gtest.h>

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
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

using nlohmann::json;
using test::FindingCase;

constexpr char installed_veltrim[] = VELTRIM_INSTALLED;
constexpr char installed_inspect[] = VELTRIM_INSPECT_INSTALLED;
// Any update is due on these tables: their values swing by 200.
const std::vector<std::string> arguments = {"0.1", std::to_string(test::finding_case_taps), "1"};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

sandbox::Outcome run_veltrim(const std::string& table)
{
    sandbox::Setup setup;
    setup.arguments = arguments;
    setup.calibration = table;
    setup.observe = {updated_cal_path};
    sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
    EXPECT_EQ(outcome.failure, "");
    return outcome;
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

bool has_long_line(const std::string& table)
{
    for (const std::string& line : lines_of(table)) {
        if (line.size() + 1 > 127)
            return true;
    }
    return false;
}

class AlignmentFindings : public testing::TestWithParam<FindingCase> {
protected:
    void SetUp() override { e2e::require_sandbox(); }
};

// Where veltrim's update file starts carrying, on a replaced line, another
// value than the one read from it, veltrim-inspect reports a misalignment,
// and nowhere else.
TEST_P(AlignmentFindings, MisalignedWhereVeltrimsUpdateMovesTheValues)
{
    const FindingCase& row = GetParam();
    if (has_long_line(row.table))
        GTEST_SKIP() << "a long line takes more than one line of the update";
    if (!reported_lines(row.table, "too_few_values").empty())
        GTEST_SKIP() << "veltrim writes no update for the table";
    const sandbox::Outcome veltrim = run_veltrim(row.table);
    ASSERT_EQ(veltrim.exit_status, 0);
    const std::vector<std::string> before = lines_of(row.table);
    const std::vector<std::string> after = lines_of(veltrim.files.at(updated_cal_path).content);
    ASSERT_EQ(after.size(), before.size());

    // The lines veltrim replaced, from 1: the table has none in the form
    // of a replacement.
    const std::regex replacement(R"( <power_delta>-?[0-9]+\.[0-9]{2}</power_delta>)");
    std::vector<std::uint64_t> written;
    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_FALSE(std::regex_match(before[i], replacement)) << "line " << i + 1;
        if (after[i] != before[i]) {
            ASSERT_TRUE(std::regex_match(after[i], replacement)) << after[i];
            written.push_back(i + 1);
        }
    }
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
