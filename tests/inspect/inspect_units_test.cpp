// The parts of veltrim-inspect that can be held to a plain twin or a table:
// the column extremes, the options and the escaping.

#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/log_line.hpp"
#include "inspect/analysis/inspection.hpp"
#include "inspect/analysis/plot_columns.hpp"
#include "inspect/inspect_options.hpp"
#include "inspect/output_file.hpp"
#include "inspect/reports/report_svg.hpp"
#include "inspect/reports/report_text.hpp"
#include "support/failing_system_calls.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

using test::LogRecord;

// Keeps every byte of a copy, as an output would.
class KeptCopy final : public CopySink {
public:
    KeptCopy() = default;
    [[nodiscard]] bool write(const char* data, std::size_t size) override
    {
        // Appending by size rather than as a C string keeps a nul byte inside the copy, and
        // returning true each time means the sink itself is never why copy_update fails.
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
};

TEST(InspectTable, TriesTheWriterWithoutAFileAndSendsNothingToSyslog)
{
    const test::TempDir directory;
    const std::string table = directory.path("table.xml");
    std::string content = "<c>\n";
    // The values run from -5 to 5 and repeat every 11 entries: 37 leaves 4 modulo 11, so the
    // series starts -5, -1, 3, -4, 0. The jumps give the filter something to smooth.
    for (int i = 0; i < 200; ++i)
        content += "  <power_delta>" + std::to_string((i * 37) % 11 - 5) + "</power_delta>\n";
    test::write_file(table, content + "</c>\n");

    // Emptied here so that the check after inspect_table sees only what that call sent to syslog.
    test::clear_log();
    Inspection inspection;
    inspect_table(table.c_str(), {32, 0.1F, 1}, inspection);
    EXPECT_TRUE(test::logged().empty());
    // An ASSERT, since the lines below index the log and would read past its end if it were
    // shorter.
    ASSERT_EQ(inspection.log.size(), 2U);
    EXPECT_EQ(inspection.log[0].priority, LOG_INFO);
    EXPECT_EQ(inspection.log[0].text, "Error Summation " + inspection.error_summation_text);
    EXPECT_EQ(inspection.log[1].text, "Updating Cal File");
    EXPECT_EQ(inspection.run.value_count, 200U);
    EXPECT_TRUE(inspection.run.update_due);
    EXPECT_EQ(inspection.writer, WriterOutcome::written);
    // The trial made no file: the table is alone in its directory.
    EXPECT_EQ(directory.names(), std::vector<std::string>{"table.xml"});

    // The update, made again for an output, is the very file veltrim's
    // writer makes, and the trial counted its every byte.
    const std::string update = directory.path("update.xml");
    // Writes the reference file straight from the run's own offset and filtered series, so the
    // copy below has real writer output to match byte for byte.
    ASSERT_TRUE(write_power_deltas(table.c_str(), update.c_str(), inspection.run.output_offset,
                                   inspection.run.filtered));
    KeptCopy copy;
    // Drops whatever the direct write_power_deltas call logged. The capture then covers
    // copy_update as well as the closing log_line.
    test::clear_log();
    ASSERT_TRUE(copy_update(inspection, copy));
    EXPECT_EQ(copy.bytes, test::read_file(update));
    EXPECT_EQ(inspection.update_bytes, copy.bytes.size());
    EXPECT_EQ(inspection.log.size(), 2U) << "the repeated copy's lines are not the report's";

    // The sink is the default again: the next line reaches syslog.
    log_line(LOG_INFO, "after");
    // Compares the whole capture, not just its last record, so it also shows that copy_update sent
    // nothing to syslog.
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{{LOG_INFO, "after"}}));
}

TEST(InspectTable, AWriterThatFailsOnTheTableIsVeltrimsFailure)
{
    // Three values for 32 taps leave 16 to spare: 30 mentions are too many.
    const test::TempDir directory;
    const std::string table = directory.path("table.xml");
    std::string content = "<power_delta>100</power_delta>\n<power_delta>-100</power_delta>\n";
    // These lines name the element without holding a value, so they add mentions for the writer
    // but no values to the run.
    for (int i = 0; i < 30; ++i)
        content += "<!-- power_delta -->\n";
    test::write_file(table, content);
    Inspection inspection;
    inspect_table(table.c_str(), {32, 0.1F, 1}, inspection);
    // The rest of the test is about the writer's outcome, which means something only when the run
    // asks for an update.
    ASSERT_TRUE(inspection.run.update_due);
    EXPECT_EQ(inspection.writer, WriterOutcome::failed);
    EXPECT_EQ(veltrim_status(inspection), 74);
    // The same two lines as in a successful trial, then the error. The size is asserted first
    // because index 2 is read below.
    ASSERT_EQ(inspection.log.size(), 3U);
    EXPECT_EQ(inspection.log[1].text, "Updating Cal File");
    EXPECT_EQ(inspection.log[2].priority, LOG_ERR);
    EXPECT_EQ(inspection.log[2].text, "Unable to update cal file");
}

// A file that reads well but holds no values and a file that cannot be read both give a count of
// zero and no update. The unreadable flag is what tells them apart, so each case checks all three.
TEST(InspectTable, TellsAnUnreadableFileFromAnEmptyOne)
{
    const test::TempDir directory;
    const std::string empty = directory.path("empty.xml");
    test::write_file(empty, "<c/>\n");
    for (const auto& [path, unreadable] :
         {std::pair{empty, false}, std::pair{directory.path("missing.xml"), true},
          std::pair{directory.path(""), true}}) {
        Inspection inspection;
        inspect_table(path.c_str(), {64, 0.1F, 5}, inspection);
        EXPECT_EQ(inspection.unreadable, unreadable) << path;
        EXPECT_EQ(inspection.run.value_count, 0U) << path;
        EXPECT_FALSE(inspection.run.update_due) << path;
    }
}

// --- the outputs ------------------------------------------------------------------

TEST(OutputFile, AFailedStagedOutputKeepsWhatTheNameHeld)
{
    using test::Call;
    // One system call made to fail, with its errno, and the cause OutputFile must report. The
    // cause starts with ": " so that it can follow a file name, and its wording is the C library's
    // text for that errno.
    struct FailureCase {
        const char* name;
        test::Failure failure;
        const char* cause;
    };
    // A close that fails is where an abandoned StagedFile would put an
    // empty file in the target's place.
    const FailureCase cases[] = {
        {"create", {Call::open, EACCES}, ": Permission denied"},
        {"write", {Call::write, ENOSPC}, ": No space left on device"},
        {"close", {Call::close, EIO}, ": Input/output error"},
        {"rename", {Call::rename, EXDEV}, ": Invalid cross-device link"},
    };
    const std::string content(200000, 'u');
    for (const FailureCase& c : cases) {
        const test::TempDir directory;
        const std::string target = directory.path("out");
        // Written before the failures are switched on, because preparing the target needs working
        // system calls too.
        test::write_file(target, "what it held\n");
        {
            // Declared before the output, so it is destroyed after it: the output's destructor
            // still runs under the failure, which is where a careless clean-up would harm the
            // target. The block closes before the checks, which need to read files again.
            const test::FailingSystemCalls failing(c.failure);
            OutputFile output(target.c_str());
            // Either step may be the one to report the failure, so only the pair is checked. The
            // && keeps finish from being called after a failed write.
            EXPECT_FALSE(output.write(content.data(), content.size()) && output.finish()) << c.name;
            EXPECT_EQ(output.failure(), c.cause) << c.name;
        }
        EXPECT_EQ(test::read_file(target), "what it held\n") << c.name;
        // The target alone in the directory means that no staging file was left behind.
        EXPECT_EQ(directory.names(), std::vector<std::string>{"out"}) << c.name;
    }
}

TEST(OutputFile, AStagedOutputReplacesTheNameOnceComplete)
{
    const test::TempDir directory;
    // The order matters, as both rounds share one directory: the false round must come first,
    // while the name is still free. It leaves a file there that the true round overwrites with the
    // old content.
    for (const bool existed : {false, true}) {
        const std::string target = directory.path("out");
        if (existed)
            test::write_file(target, "what it held\n");
        OutputFile output(target.c_str());
        ASSERT_TRUE(output.write("new ", 4));
        ASSERT_TRUE(output.write("content\n", 8));
        // Between the writes and finish the name must still show its former state; read_file
        // answers "<missing>" for a file that is not there.
        EXPECT_EQ(test::read_file(target), existed ? "what it held\n" : "<missing>");
        ASSERT_TRUE(output.finish());
        EXPECT_EQ(test::read_file(target), "new content\n");
        EXPECT_EQ(directory.names(), std::vector<std::string>{"out"});
    }
}

// --- the largest change -------------------------------------------------------

Inspection with_values(const FloatSeries& stored, const FloatSeries& smoothed)
{
    // Laid out as the run lays them out, for 2 taps: offset 3.
    Inspection inspection;
    // Stored value i lands at padded[2 + i] and its smoothed partner at filtered[3 + i]. The two
    // arguments must have the same length, since value_count is taken from the stored one alone.
    inspection.arguments.taps = 2;
    inspection.run.output_offset = 3;
    inspection.run.value_count = stored.size();
    inspection.run.padded = FloatSeries(2, 0.0F);
    inspection.run.padded.insert(inspection.run.padded.end(), stored.begin(), stored.end());
    inspection.run.padded.insert(inspection.run.padded.end(), 2, 0.0F);
    inspection.run.filtered = FloatSeries(3, 0.0F);
    inspection.run.filtered.insert(inspection.run.filtered.end(), smoothed.begin(),
                                   smoothed.end());
    // One trailing zero makes both series equally long: for n values, 2 + n + 2 padded and 3 + n +
    // 1 filtered.
    inspection.run.filtered.push_back(0.0F);
    return inspection;
}

TEST(LargestChange, IsTheFirstGreatestAndNotANumberOutranksAll)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With no values there is no largest change, so the result is empty rather than a change of
    // zero.
    EXPECT_FALSE(find_largest_change(with_values({}, {})));
    const auto first = find_largest_change(with_values({1, 5, 2, -4}, {2, 1, 6, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 1U);  // |1-5| = 4, the first of three fours
    EXPECT_EQ(first->stored, 5.0F);
    EXPECT_EQ(first->smoothed, 1.0F);
    // The change keeps its sign, smoothed minus stored: 1 - 5 = -4, although the ranking goes by
    // magnitude.
    EXPECT_EQ(first->change, -4.0);
    // The changes are 0, NaN, 98 and NaN. The first NaN must beat the 98 and must not give way to
    // the second, which a plain greater-than would not ensure, since comparisons with NaN are
    // false.
    const auto with_nan = find_largest_change(with_values({1, 5, 2, 9}, {1, nan, 100, nan}));
    ASSERT_TRUE(with_nan);
    EXPECT_EQ(with_nan->index, 1U);
}

// The "largest change:" line of the text report: the change as shown, and
// as read back.
std::string shown_change(const Inspection& inspection)
{
    // Held in a named string because the match keeps iterators into it; the returned copy is made
    // before it goes away.
    const std::string text = render_text(inspection);
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text, match, std::regex("\nlargest change: +(\\S+) at value")))
        << text;
    // If the line was not found this is an empty string, which strtod reads as 0, so the caller's
    // comparison with a nonzero change fails as well.
    return match[1];
}

TEST(TextReport, ShowsTheChangeAsTheDoubleItIs)
{
    // The change is computed in double; as a float, a finite change beyond
    // the float range was shown as infinite, and any other lost its digits.
    const struct {
        float stored;
        float smoothed;
    } cases[] = {
        {3.0e38F, -1.19e38F},  // -4.19e38: no float holds it
        {-3.4e38F, 3.4e38F},   // 6.8e38
        {-9.621F, 3.2467766F},
        {0.1F, 0.2F},
    };
    for (const auto& c : cases) {
        Inspection inspection = with_values({c.stored}, {c.smoothed});
        // with_values leaves largest_change unset, so it has to be filled in before the report is
        // rendered.
        inspection.largest_change = find_largest_change(inspection);
        // Both operands are widened before the subtraction. In float, -1.19e38 - 3.0e38 would pass
        // the limit of about 3.4e38 and become infinite.
        const double change = static_cast<double>(c.smoothed) - static_cast<double>(c.stored);
        ASSERT_TRUE(std::isfinite(change));
        const std::string shown = shown_change(inspection);
        // Exact equality on purpose: the text must carry enough digits for strtod to give back the
        // same double, and 17 significant digits are enough for any.
        EXPECT_EQ(std::strtod(shown.c_str(), nullptr), change) << shown;
    }
}

TEST(TextEscaped, ShowsEveryByteOutsidePrintableAsciiAsAnEscape)
{
    // The nul case passes its length of 5, as a plain literal would end at the nul. When adding
    // cases, note that a \x escape takes in every hex digit after it; here a character such as [
    // ends it.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/plain-name_1.xml", "/tmp/plain-name_1.xml"},
        {"a\nb", "a\\nb"},
        {"tab\tcr\r", "tab\\tcr\\r"},
        {"back\\slash", "back\\\\slash"},
        {"\\n", "\\\\n"},  // a backslash and an n are not a newline
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31m", "\\x1B[31m"},
        {"\x7f", "\\x7F"},
        {"\xc3\xa9\xff", "\\xC3\\xA9\\xFF"},
        {"\"quoted\" 'and' spaces", "\"quoted\" 'and' spaces"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(text_escaped(text), escaped) << escaped;
}

TEST(TextReport, EscapesTheFileName)
{
    Inspection inspection = with_values({1.0F}, {1.0F});
    // Left raw, the newline would split the report line, and ESC ]0; up to BEL would set the title
    // of a terminal showing the report.
    inspection.file = "/tmp/two\nlines\x1b]0;title\x07.xml";
    const std::string text = render_text(inspection);
    EXPECT_NE(text.find("file:             /tmp/two\\nlines\\x1B]0;title\\x07.xml\n"),
              std::string::npos)
        << text;
}

// --- the column extremes --------------------------------------------------------

// The plain twin: each column's share taken by its own bounds.
std::vector<ColumnRange> plain_column_ranges(const std::vector<float>& values, std::size_t columns)
{
    std::vector<ColumnRange> ranges;
    for (std::size_t c = 0; c < columns; ++c) {
        // Each column ends where the next begins, so every value falls in exactly one. Ten values
        // in four columns give the bounds 0, 2, 5, 7, 10; two values in four columns give 0, 0, 1,
        // 1, 2, leaving the first and third empty. The number of columns must not be zero.
        const std::size_t begin = c * values.size() / columns;
        const std::size_t end = (c + 1) * values.size() / columns;
        ColumnRange range;
        for (std::size_t i = begin; i < end; ++i) {
            // NaN and the infinities take no part, so a column holding nothing else keeps any
            // false, just like an empty one.
            if (!std::isfinite(values[i]))
                continue;
            // The first finite value seeds both ends, so any may be set only after low and high
            // have read it. For NaN, 3, -1 the range goes from 3..3 to -1..3.
            range.low = range.any ? std::min(range.low, values[i]) : values[i];
            range.high = range.any ? std::max(range.high, values[i]) : values[i];
            range.any = true;
        }
        ranges.push_back(range);
    }
    return ranges;
}

TEST(ColumnRanges, EqualTheirPlainTwinOnRandomAndHostileSeries)
{
    std::mt19937 generator(11);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0F,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min()};
    for (int round = 0; round < 300; ++round) {
        // Zero values are allowed, and often there are fewer values than columns, so empty columns
        // are covered. Columns start at 1 because the bounds divide by them.
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 5000)(generator);
        const std::size_t columns = std::uniform_int_distribution<std::size_t>(1, 1000)(generator);
        std::vector<float> values(count);
        for (float& value : values) {
            const int pick = std::uniform_int_distribution<int>(0, 20)(generator);
            // Picks 0 to 6 of 0 to 20 take a special, about a third of the values. The 7 must stay
            // equal to the length of specials.
            value = pick < 7 ? specials[pick]
                             : std::uniform_real_distribution<float>(-1e6F, 1e6F)(generator);
        }
        const std::vector<ColumnRange> fast = column_ranges(values, columns);
        const std::vector<ColumnRange> plain = plain_column_ranges(values, columns);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t c = 0; c < columns; ++c) {
            ASSERT_EQ(fast[c].any, plain[c].any) << round << " " << c;
            // The limits are compared only where a finite value was seen. Exact equality is fair,
            // as an extreme is one of the inputs and not a computed number; it does treat -0.0 and
            // 0.0 as equal.
            if (fast[c].any) {
                ASSERT_EQ(fast[c].low, plain[c].low) << round << " " << c;
                ASSERT_EQ(fast[c].high, plain[c].high) << round << " " << c;
            }
            ASSERT_EQ(column_start(c, count, columns), c * count / columns);
        }
    }
}

// --- the options ---------------------------------------------------------------

TEST(InspectOptions, TakeOptionsFirstAndTheNumbersAsVeltrimDoes)
{
    // Covers both ways to give a file name, after = and as the next argument. The -- ends the
    // options, so that -t.xml is taken as the calibration file. The 10 passed below is the length
    // of this array, program name included.
    const char* const argv[] = {"veltrim-inspect", "--json", "--svg=p.svg", "--output",
                                "u.xml", "--", "-t.xml", "-0.25", "0x40", "010"};
    const InspectCommandLine line = parse_inspect_options(10, argv);
    ASSERT_EQ(line.refusal, nullptr);
    const InspectOptions& options = line.options;
    EXPECT_TRUE(options.json);
    EXPECT_STREQ(options.svg_path, "p.svg");
    EXPECT_STREQ(options.output_path, "u.xml");
    EXPECT_STREQ(options.calibration_path, "-t.xml");
    EXPECT_EQ(options.arguments.cutoff, -0.25F);
    // The taps are read as hexadecimal, 0x40 being 64, yet the leading zero of 010 below does not
    // make it octal: it is 10, not 8.
    EXPECT_EQ(options.arguments.taps, 64);
    EXPECT_EQ(options.arguments.error_limit, 10);
}

// The arguments are given without the program name, which the test puts in front; an empty list is
// therefore a bare call.
struct Refused {
    std::vector<const char*> arguments;
    const char* message;
};

TEST(InspectOptions, RefuseWithTheirOwnOrVeltrimsMessage)
{
    // --jsonx must not pass as --json, and an option after the numbers counts as one argument too
    // many. Two tap counts that are too large get different messages: 1002 the one on even taps,
    // 99999999999 the plain range.
    const Refused cases[] = {
        {{}, "Missing calibration file.\n"},
        {{"--"}, "Missing calibration file.\n"},
        {{"--jsonx", "t", "0.1", "64", "5"}, "Unknown option.\n"},
        {{"-j", "t", "0.1", "64", "5"}, "Unknown option.\n"},
        {{"--output"}, "Option needs a file name.\n"},
        {{"--svg", ""}, "Option needs a file name.\n"},
        {{"t", "0.1", "64"}, "Invalid number of arguments.\n"},
        {{"t", "0.1", "64", "5", "--json"}, "Invalid number of arguments.\n"},
        {{"t", "0", "64", "5"}, "Invalid cutoff frequency\n"},
        {{"t", "0.1", "99999999999", "5"}, "Invalid number of taps (32-1000)\n"},
        {{"t", "0.1", "1002", "5"}, "Invalid number of taps. Taps must be even (32-1000)\n"},
        {{"t", "0.1", "64", "201"}, "Invalid error limit (1-200)\n"},
    };
    for (const Refused& c : cases) {
        std::vector<const char*> argv = {"veltrim-inspect"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const InspectCommandLine line =
            parse_inspect_options(static_cast<int>(argv.size()), argv.data());
        // Asserted first, so that an accepted command line stops the test here, with the expected
        // message as its label.
        ASSERT_NE(line.refusal, nullptr) << c.message;
        EXPECT_STREQ(line.refusal, c.message);
    }
}

// --- escaping ---------------------------------------------------------------------

TEST(XmlEscaped, KeepsValidTextAndShowsEveryOtherByte)
{
    // Valid UTF-8 of two, three and four bytes passes unchanged, and so does a tab, which
    // text_escaped would show as \t. In a bad sequence each byte is escaped by itself: C0 AF would
    // decode to a slash, ED A0 80 to U+D800 and F4 90 80 80 to U+110000.
    const std::pair<std::string, std::string> cases[] = {
        {"plain/é€😀.xml", "plain/é€😀.xml"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
        {"tab\there", "tab\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31m", "\\x1B[31m"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc3", "\\xC3"},                  // cut short
        {"\xc0\xaf", "\\xC0\\xAF"},         // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xef\xbf\xbf", "\\xEF\\xBF\\xBF"},  // U+FFFF, no XML character
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(xml_escaped(text), escaped) << text;
}

}  // namespace
}  // namespace veltrim::inspect
