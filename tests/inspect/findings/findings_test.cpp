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
#include "calfile/input/input_file.hpp"
#include "inspect/findings/findings.hpp"
#include "inspect/findings/plain_table.hpp"
#include "inspect/support/finding_cases.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

using test::ExpectedFinding;
using test::FindingCase;

std::vector<ExpectedFinding> scanned(const std::string& path, std::uint64_t spare_values)
{
    std::vector<ExpectedFinding> found;
    FindingScan scan(path.c_str(), spare_values);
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

    const std::vector<ExpectedFinding> found = scanned(path, test::finding_case_taps / 2);
    EXPECT_EQ(shown(found), shown(row.findings));
    // The summary, made on two threads, holds the same findings.
    const FindingSummary summary = summarize_findings(path.c_str(), test::finding_case_taps / 2);
    EXPECT_EQ(summary.total, found.size());
    std::vector<ExpectedFinding> held;
    for (const Finding& finding : summary.first)
        held.push_back({finding.line, finding_kind_name(finding.kind).data()});
    const std::size_t first = std::min(found.size(), FindingSummary::held_for_text);
    EXPECT_EQ(shown(held), shown({found.begin(), found.begin() + static_cast<std::ptrdiff_t>(first)}));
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
    const FindingSummary summary = summarize_findings(path.c_str(), 16);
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
    const FindingSummary summary = summarize_findings(path.c_str(), 16);
    EXPECT_EQ(summary.total, 2U);
    EXPECT_EQ(summary.counts[static_cast<std::size_t>(FindingKind::mention_without_value)], 2U);
}

// The alignment scans are left out only where every mention is a plain
// element line; the full scans find nothing there either.
TEST(SummarizeFindings, LeavesOutTheAlignmentScansOnlyWhereTheyFindNothing)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    std::string table = "<?xml version=\"1.0\"?>\n<calibration>\n";
    const char* const numbers[] = {"-0.37", "12", "+3.5", "0.000", "-100.25", "7."};
    const char* const indents[] = {"", "  ", "\t", " \t "};
    for (std::size_t i = 0; i < 300; ++i) {
        table += std::string(indents[i % 4]) + "<power_delta>" + numbers[i % 6] +
                 "</power_delta>\n";
    }
    table += "</calibration>\n";
    test::write_file(path, table);
    const FindingSummary plain = summarize_findings(path.c_str(), 16);
    EXPECT_FALSE(plain.alignment_sought);
    EXPECT_EQ(plain.total, 0U);
    EXPECT_EQ(scanned(path, 16), std::vector<ExpectedFinding>{});

    // One line of another form, and they are sought.
    test::write_file(path, table + "<!-- power_delta -->\n");
    const FindingSummary other = summarize_findings(path.c_str(), 16);
    EXPECT_TRUE(other.alignment_sought);
    EXPECT_EQ(other.total, scanned(path, 16).size());
}

// The quick look over stretches on threads says "plain" exactly where the
// line-by-line scan finds no line to look closer at, wherever the stretches
// are cut.
TEST(OnlyPlainMentions, AgreesWithTheLineByLineScan)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    std::vector<std::string> tables;
    for (const test::FindingCase& row : test::finding_cases())
        tables.push_back(row.table);
    std::string plain;
    for (int i = 0; i < 40; ++i)
        plain += "  <power_delta>" + std::to_string(i - 20) + ".5</power_delta>\n";
    tables.push_back(plain);
    tables.push_back(plain + "<!-- power_delta -->");  // the last line without a newline
    tables.push_back("<power_delta> 1 </power_delta>\n" + plain);
    tables.push_back(plain.substr(0, plain.size() - 1));
    tables.emplace_back("");
    // At the edges of the plain form: the longest line (127 bytes with its
    // newline) and one longer, 30 digits and 31, signs, points, tabs, text
    // after the element, a carriage return, an exponent.
    const std::string element = "<power_delta>1.5</power_delta>\n";
    for (const std::string& odd :
         {std::string(127 - element.size(), ' ') + element,
          std::string(128 - element.size(), ' ') + element,
          "\t <power_delta>" + std::string(30, '7') + "</power_delta>\n",
          "<power_delta>" + std::string(31, '7') + "</power_delta>\n",
          std::string("<power_delta>1.2.3</power_delta>\n"), std::string("<power_delta>-</power_delta>\n"),
          std::string("<power_delta>+5</power_delta>\n"), std::string("<power_delta>--5</power_delta>\n"),
          std::string("<power_delta>.</power_delta>\n"), std::string("<power_delta>1</power_delta> \n"),
          std::string("<power_delta>1</power_delta>\r\n"), std::string("<power_delta>1e5</power_delta>\n"),
          std::string("<power_delta></power_delta>\n"), std::string("<power_delta>1</power_delta>"),
          std::string("<power_delta>1</power_delt\n")}) {
        std::string between = plain;
        between += odd;
        between += plain;
        tables.push_back(between);
        tables.push_back(odd);
    }
    // Lines across the reader's 64 KiB buffers.
    std::string long_table;
    for (int i = 0; long_table.size() < std::size_t{200} * 1024; ++i)
        long_table += std::string(static_cast<std::size_t>(i % 7), ' ') + "<power_delta>" +
                      std::to_string(i * 31 % 1000) + "." + std::to_string(i % 13) +
                      "</power_delta>\n";
    tables.push_back(long_table);
    tables.push_back(long_table + "<power_delta>1</power_delta> <!-- -->\n" + long_table);
    for (const std::string& table : tables) {
        test::write_file(path, table);
        const InputFile file(path.c_str());
        ASSERT_TRUE(file.is_open());
        LineFindings lines(file.descriptor());
        Finding finding;
        while (lines.next(finding)) {
        }
        const bool expected = lines.other_mentions() == 0;
        for (const std::uint64_t stretch : {1U, 7U, 29U, 64U, 1000U, 1U << 20}) {
            for (const std::size_t threads : {1U, 3U, 8U}) {
                EXPECT_EQ(only_plain_mentions(file.descriptor(), file.size_at_open(), threads,
                                              stretch),
                          expected)
                    << "stretch " << stretch << ", " << threads << " threads:\n"
                    << table;
            }
        }
    }
}

}  // namespace
}  // namespace veltrim::inspect
