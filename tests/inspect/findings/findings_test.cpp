// The findings of a table: each kind on a small table that shows it, the
// per-line rules held to veltrim's reader, and the memory a table of
// findings on every line takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "calfile/reader/power_delta_reader.hpp"
#include "common/float_series.hpp"
#include "calfile/input/input_file.hpp"
#include "inspect/findings/findings.hpp"
#include "inspect/findings/plain_line_watch.hpp"
#include "inspect/findings/plain_table.hpp"
#include "inspect/support/finding_cases.hpp"
#include "common/log_line.hpp"
#include "common/seam.hpp"
#include "common/system_calls.hpp"
#include "support/temp_dir.hpp"
#include "threads/threading_policy.hpp"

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

// Tables at the edges of the plain form, and plain ones with lines across
// the read buffers.
std::vector<std::string> quick_look_tables()
{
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
    return tables;
}

// Whether the line-by-line scan finds no line to look closer at.
bool scanned_plain(const InputFile& file)
{
    LineFindings lines(file.descriptor());
    Finding finding;
    while (lines.next(finding)) {
    }
    return lines.other_mentions() == 0;
}

// The quick look over stretches on threads says "plain" exactly where the
// line-by-line scan finds no line to look closer at, wherever the stretches
// are cut.
TEST(OnlyPlainMentions, AgreesWithTheLineByLineScan)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    for (const std::string& table : quick_look_tables()) {
        test::write_file(path, table);
        const InputFile file(path.c_str());
        ASSERT_TRUE(file.is_open());
        const bool expected = scanned_plain(file);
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

void ignore_line(int /*priority*/, const char* /*format*/, std::va_list /*arguments*/) {}

// Watching veltrim's own reader, plain or on threads with blocks cut
// anywhere, so many that they outrun the watch's notes, or a reader that
// read nothing or a few bytes only, the watch tells what the quick look
// tells.
TEST(PlainLineWatch, AgreesWithTheLineByLineScanWhateverTheReaderRead)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    const ScopedOverride quiet(log_sink, ignore_line);
    ThreadingPolicy threaded = threading_policy.get();
    threaded.file.min_threaded_bytes = 0;
    threaded.file.min_bytes_per_thread = 1;
    threaded.file.threads = 3;
    struct Reading {
        const char* name;
        std::size_t range_bytes;  // 0: veltrim's plain reader
        std::size_t scan_bytes;
    };
    const Reading readings[] = {
        {"the plain reader", 0, 0},
        {"threads, 1000-byte ranges, 61-byte blocks", 1000, 61},
        {"threads, 4096-byte ranges, 5-byte blocks", 4096, 5},
        {"threads, 64 KiB ranges, 64 KiB blocks", 65536, 65536},
        {"no read", 0, 0},
        {"a few bytes", 0, 0},
    };
    for (const std::string& table : quick_look_tables()) {
        test::write_file(path, table);
        bool expected = false;
        {
            const InputFile file(path.c_str());
            ASSERT_TRUE(file.is_open());
            expected = scanned_plain(file);
        }
        for (const Reading& reading : readings) {
            const SystemCalls before = system_calls();
            InputFile file(path.c_str());
            ASSERT_TRUE(file.is_open());
            bool plain = false;
            {
                PlainLineWatch watch(file.descriptor(), file.size_at_open());
                const std::string name = reading.name;
                if (reading.range_bytes != 0) {
                    ThreadingPolicy cut = threaded;
                    cut.file.reader_range_bytes = reading.range_bytes;
                    cut.file.reader_scan_bytes = reading.scan_bytes;
                    const ScopedOverride spread(threading_policy, cut);
                    FloatSeries values;
                    (void)read_power_deltas(file, path.c_str(), values, 0);
                } else if (name == "the plain reader") {
                    FloatSeries values;
                    (void)read_power_deltas(file, path.c_str(), values, 0);
                } else if (name == "a few bytes") {
                    char bytes[40];
                    (void)system_calls().pread(file.descriptor(), bytes, sizeof bytes, 3);
                }
                plain = watch.only_plain_mentions();
            }
            EXPECT_EQ(plain, expected) << reading.name << ":\n" << table;
            EXPECT_EQ(system_calls().pread, before.pread) << "the watch is over";
        }
    }
}

// A second watch while one lives watches nothing, yet tells the same.
TEST(PlainLineWatch, SecondWatchAtOnceReadsForItself)
{
    const test::TempDir directory;
    const std::string plain_path = directory.path("plain.xml");
    const std::string other_path = directory.path("other.xml");
    test::write_file(plain_path, "<c>\n  <power_delta>1.5</power_delta>\n</c>\n");
    test::write_file(other_path, "<c>\n  <power_delta> 1.5 </power_delta>\n</c>\n");
    const InputFile plain(plain_path.c_str());
    const InputFile other(other_path.c_str());
    ASSERT_TRUE(plain.is_open());
    ASSERT_TRUE(other.is_open());
    PlainLineWatch first(plain.descriptor(), plain.size_at_open());
    const auto watched = system_calls().pread;
    {
        PlainLineWatch second(other.descriptor(), other.size_at_open());
        EXPECT_EQ(system_calls().pread, watched) << "the first watch stays in force";
        EXPECT_FALSE(second.only_plain_mentions());
    }
    EXPECT_EQ(system_calls().pread, watched);
    EXPECT_TRUE(first.only_plain_mentions());
    EXPECT_NE(system_calls().pread, watched);
}

}  // namespace
}  // namespace veltrim::inspect
