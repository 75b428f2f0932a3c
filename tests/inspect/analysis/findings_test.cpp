// The findings of a table: each kind on a small table that shows it, the
// per-line rules held to veltrim's reader, and the memory a table of
// findings on every line takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "calfile/reader/power_delta_reader.hpp"
#include "common/float_series.hpp"
#include "inspect/analysis/findings.hpp"
#include "inspect/support/finding_cases.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

using test::ExpectedFinding;
using test::FindingCase;

std::vector<ExpectedFinding> scanned(const std::string& path, std::uint64_t values_to_write)
{
    std::vector<ExpectedFinding> found;
    FindingScan scan(path.c_str(), values_to_write);
    Finding finding;
    while (scan.next(finding)) {
        EXPECT_FALSE(finding.text.empty());
        // The names live as long as the program: the kinds' own texts.
        found.push_back({finding.line, finding_kind_name(finding.kind).data()});
    }
    EXPECT_FALSE(scan.failed());
    return found;
}

std::string shown(const std::vector<ExpectedFinding>& findings)
{
    std::string text;
    for (const ExpectedFinding& finding : findings)
        text.append(" ").append(std::to_string(finding.line)).append(":").append(finding.kind);
    return text;
}

class FindingCases : public testing::TestWithParam<FindingCase> {};

TEST_P(FindingCases, ShowTheirFindingsAndNoOthers)
{
    const FindingCase& row = GetParam();
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    test::write_file(path, row.table);

    // The values veltrim's reader takes, as many as the case says.
    FloatSeries values;
    (void)read_power_deltas(path.c_str(), values);
    ASSERT_EQ(values.size(), row.read_lines.size());

    const std::uint64_t to_write = values.size() + test::finding_case_taps / 2;
    const std::vector<ExpectedFinding> found = scanned(path, to_write);
    EXPECT_EQ(shown(found), shown(row.findings));
}

INSTANTIATE_TEST_SUITE_P(EachKind, FindingCases, testing::ValuesIn(test::finding_cases()),
                         [](const testing::TestParamInfo<FindingCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(FindingCases, CoverEveryKind)
{
    std::vector<std::string> seen;
    for (const FindingCase& row : test::finding_cases()) {
        for (const ExpectedFinding& finding : row.findings)
            seen.emplace_back(finding.kind);
    }
    for (const FindingKind kind : all_finding_kinds()) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(finding_kind_name(kind))),
                  seen.end())
            << finding_kind_name(kind);
    }
}

// The per-line reading of a token is the reader's: the same value from the
// same bytes, and a closing tag found where the reader finds one.
TEST(ReadToken, GivesTheReadersValue)
{
    const char* const tokens[] = {
        "<power_delta>1.5</power_delta>",  "<power_delta></power_delta>",
        "x<power_delta>2</power_delta>",   "</power_delta>",
        "1.5</power_delta>",               "<power_delta>7dB</power_delta>",
        "<power_delta>1e39</power_delta>", "<power_delta>-0x1p3</power_delta>",
        "<power_delta>nan</power_delta>",  "<power_delta>3</power_delta><power_delta>4</power_delta>",
        "<power_delta>",                   "power_delta",
    };
    for (const char* const token : tokens) {
        std::string scratch = token;
        const std::optional<float> reader = power_delta_value(scratch);
        const TokenReading reading = read_token(token);
        EXPECT_EQ(reading.holds_value, reader.has_value()) << token;
        if (!reader)
            continue;
        if (std::isnan(*reader)) {
            EXPECT_TRUE(std::isnan(reading.value)) << token;
        } else {
            EXPECT_EQ(reading.value, *reader) << token;
        }
        // Text that reads as no number reads as 0.
        if (reading.number_size == 0) {
            EXPECT_EQ(*reader, 0.0F) << token;
        }
    }
}

// Findings on every line are counted, and only the first few are held.
TEST(SummarizeFindings, HoldsOnlyTheFirstOfManyFindings)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    std::string table;
    constexpr std::uint64_t lines = 5000;
    for (std::uint64_t i = 0; i < lines; ++i)
        table += "<power_delta>1dB</power_delta>\n";
    test::write_file(path, table);
    const FindingSummary summary = summarize_findings(path.c_str(), lines + 16);
    EXPECT_EQ(summary.total, lines);
    EXPECT_EQ(summary.counts[static_cast<std::size_t>(FindingKind::ignored_text)], lines);
    ASSERT_EQ(summary.first.size(), FindingSummary::held_for_text);
    EXPECT_EQ(summary.first.back().line, FindingSummary::held_for_text);
    EXPECT_FALSE(summary.failed);
}

// Nothing read, nothing written: no value can land anywhere.
TEST(SummarizeFindings, WithoutValuesHasNoAlignmentFindings)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    test::write_file(path, "<!-- power_delta -->\n<!-- power_delta -->\n");
    const FindingSummary summary = summarize_findings(path.c_str(), std::nullopt);
    EXPECT_EQ(summary.total, 2U);
    EXPECT_EQ(summary.counts[static_cast<std::size_t>(FindingKind::mention_without_value)], 2U);
}

}  // namespace
}  // namespace veltrim::inspect
