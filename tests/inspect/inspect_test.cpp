// The installed veltrim-inspect, held to the installed veltrim: both run in
// the sandbox on the same table, and every sum, decision, log line and update
// byte that inspect reports must be what veltrim did.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"
#include "support/address_sanitizer.hpp"
#include "inspect/support/json_report_schema.hpp"
#include "inspect/support/veltrim_at_real_paths.hpp"
#include "support/large_tables.hpp"

namespace veltrim {
namespace {

using nlohmann::json;
using sandbox::FileState;
using Kind = sandbox::FileState::Kind;

using e2e::launcher_prefix;
using e2e::example_calibration;
using e2e::log_of;
using e2e::Logged;
using e2e::read_source_file;
using e2e::test_name;

// The build supplies this path as a macro, so the tests run exactly that binary and do not depend
// on PATH.
constexpr char installed_inspect[] = VELTRIM_INSPECT_INSTALLED;
// This and the picture path below are the two names run_inspect tolerates in /tmp after a run, so
// a test that writes elsewhere in /tmp fails there.
constexpr char inspect_output[] = "/tmp/inspect-update.xml";
constexpr char inspect_svg[] = "/tmp/inspect.svg";
// The text serves twice: as it stands, for what -h and --help print, and escaped in `usage`, for
// what follows an error. A change in the tool's wording has to be made here too.
constexpr char inspect_usage[] =
    "Usage: veltrim-inspect [--json] [--output FILE] [--svg FILE] "
    "CALIBRATION-FILE FS TAPS LIMIT\n";

// The level a report names for a log line; -1 for a name it should not use.
int level_named(const std::string& name)
{
    // No syslog priority is -1, so a report with an unknown name yields an entry that differs from
    // every expected one and the log comparison fails, instead of the line being lost.
    return name == "LOG_INFO" ? LOG_INFO : name == "LOG_ERR" ? LOG_ERR : -1;
}

// The text report, taken apart.
struct TextReport {
    // A label that occurs twice keeps its last value.
    std::map<std::string, std::string> facts;  // label -> value
    std::vector<Logged> log;
    // Being non-empty also tells the parser that it has reached this section.
    std::vector<std::string> findings;  // the findings section, from its heading
};

// Reads the report in one pass, in three stages: facts, then the log after a bare "log:", then the
// findings to the end. A line that fits no branch fails the test, but parsing goes on, so one run
// shows every unexpected line.
TextReport parse_text_report(const std::string& text)
{
    TextReport report;
    std::istringstream in(text);
    // At least one space must follow the colon, so a bare "log:" is no fact. "values read:   120"
    // gives the label "values read" and the value "120"; the padding is dropped.
    const std::regex fact(R"re(^([a-z ]+): +(.*)$)re");
    // The greedy group runs to the last quote of the line, so a message that itself holds quotes
    // comes out whole.
    const std::regex log_line(R"re(^  (LOG_[A-Z]+) "(.*)"$)re");
    bool in_log = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        // Tested first, because from the heading on every line belongs to the findings, even a
        // blank one or one shaped like a fact.
        if (!report.findings.empty() || line.rfind("findings:", 0) == 0) {
            report.findings.push_back(line);
        } else if (line == "log:") {
            in_log = true;
        } else if (in_log && std::regex_match(line, match, log_line)) {
            report.log.push_back({level_named(match[1]), match[2]});
        } else if (!in_log && std::regex_match(line, match, fact)) {
            // Facts are accepted only before the log heading; a label line after it ends in the
            // failure below.
            report.facts[match[1]] = match[2];
        } else {
            ADD_FAILURE() << "unexpected report line: " << line;
        }
    }
    return report;
}

// Base of the plain tests and of both parameterized suites below. Its helpers are static and it
// has no data members, so nothing carries over from one run to the next.
class Inspect : public testing::Test {
protected:
    void SetUp() override
    {
        e2e::require_sandbox();
    }

    // veltrim at its real paths on `calibration`.
    static sandbox::Outcome run_veltrim(const std::string& calibration,
                                        const std::vector<std::string>& arguments)
    {
        return test::run_installed_veltrim(calibration, arguments);
    }

    // veltrim-inspect on the same table, lying at the calibration path so that
    // the reader's messages name the same file.  It must leave the system log,
    // the update path and /tmp as it found them.
    static sandbox::Outcome run_inspect(std::optional<std::string> calibration,
                                        const std::vector<std::string>& arguments,
                                        std::vector<std::string> observe = {})
    {
        sandbox::Setup setup;
        setup.arguments = arguments;
        // With no value the table is absent from its path, which the case of the missing
        // calibration file relies on.
        setup.calibration = std::move(calibration);
        // Added here, after the caller's own paths, so that the lookup of the update path below
        // finds an entry in every run.
        observe.push_back(updated_cal_path);
        setup.observe = observe;
        setup.list = {"/tmp"};
        sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
        // EXPECT and not ASSERT here: a fatal assertion returns without a value, which a function
        // that returns an Outcome does not allow.
        EXPECT_EQ(outcome.failure, "");
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty log.
        EXPECT_TRUE(outcome.log.empty()) << "inspect logged: " << outcome.log.front().message;
        EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
        for (const std::string& name : outcome.listings.at("/tmp")) {
            const std::string path = "/tmp/" + name;
            // Any other name, such as a temporary file that was not removed or renamed, fails the
            // test.
            EXPECT_TRUE(path == inspect_output || path == inspect_svg)
                << "left behind in /tmp: " << name;
        }
        return outcome;
    }

    // Puts the command line in the order the tool wants: options, file, numbers. with({"--json"},
    // {"0.1", "32", "5"}) gives --json, the calibration path, 0.1, 32, 5.
    static std::vector<std::string> with(std::vector<std::string> options,
                                         const std::vector<std::string>& numbers)
    {
        options.push_back(cal_file_path);
        options.insert(options.end(), numbers.begin(), numbers.end());
        return options;
    }
};

// --- the same numbers as veltrim -------------------------------------------

struct Case {
    // Becomes part of the test's name through test_name, so it must stay distinct from the other
    // cases' names.
    std::string name;
    std::string calibration;
    // The numbers alone: veltrim gets them as they are, while for inspect the test puts the
    // options and the file path in front.
    std::vector<std::string> arguments;
};

// gtest finds this overload by argument-dependent lookup. Without it, a case would be printed as a
// dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Values go in as raw text, without escaping or checking, which lets a case pass "inf" or "nan".
// An empty list gives a calibration element without values.
std::string table_of(const std::vector<std::string>& values, const std::string& line_end = "\n")
{
    std::string text = "<?xml version=\"1.0\"?>" + line_end + "<calibration>" + line_end;
    for (const std::string& value : values)
        text.append("  <power_delta>").append(value).append("</power_delta>").append(line_end);
    return text + "</calibration>" + line_end;
}

// The seed fixes the generator's sequence, but the standard leaves the algorithm of
// normal_distribution open, so another library may give other values. That does no harm: both
// programs read the same text and no expected number is written down.
std::string random_table(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count; ++i) {
        char text[32];
        // A slow rise lies under the noise: 0.001 for each value, about 3 at the end of 3000. Four
        // decimals keep the text well within the buffer.
        std::snprintf(text, sizeof text, "%.4f", noise(generator) + 0.001 * static_cast<double>(i));
        values.push_back(text);
    }
    return table_of(values);
}

// Replaces the 41st value: the first find stops at value 1 and the loop moves on 40 times. The
// table must hold at least that many; the example has 120. Finite values thus stand both before
// and after the changed one.
std::string with_value_replaced(const std::string& table, const std::string& value)
{
    const std::string tag = "<power_delta>";
    std::string changed = table;
    std::size_t at = changed.find(tag);
    for (int skip = 0; skip < 40 && at != std::string::npos; ++skip)
        at = changed.find(tag, at + 1);
    const std::size_t begin = at + tag.size();
    // The old text ends at the next '<', so the new value may be longer or shorter and the closing
    // tag stays in place.
    changed.replace(begin, changed.find('<', begin) - begin, value);
    return changed;
}

// Puts a carriage return before each newline. The input must have plain newlines, since an
// existing CRLF would get a second carriage return.
std::string with_crlf(const std::string& table)
{
    std::string changed;
    for (const char c : table) {
        if (c == '\n')
            changed += '\r';
        changed += c;
    }
    return changed;
}

// Called while gtest registers the tests, before any SetUp, so the example and the expected files
// are read outside the sandbox.
std::vector<Case> comparison_cases()
{
    std::vector<Case> cases;
    for (const char* run : {"0.1_64_5", "0.01_1000_200"}) {
        // The arguments of a reference run come from its own record, so they are not repeated here
        // where they could drift apart from it.
        std::istringstream in(read_source_file(std::string(VELTRIM_TEST_DATA_DIR) +
                                               "/run_example/" + run + "/expected.txt"));
        std::vector<std::string> arguments;
        for (std::string line; std::getline(in, line);) {
            // The prefix is 11 characters long, counting the space after the colon; what follows
            // is split at white space into one argument per word.
            if (line.rfind("arguments: ", 0) == 0) {
                std::istringstream words(line.substr(11));
                for (std::string word; words >> word;)
                    arguments.push_back(word);
            }
        }
        cases.push_back({std::string("reference run ") + run, example_calibration(), arguments});
    }
    const std::string& example = example_calibration();
    cases.push_back({"sum below the limit", example, {"0.45", "32", "200"}});
    cases.push_back({"negative cutoff", example, {"-0.2", "48", "10"}});
    // The case does not say which numbers these spellings stand for. It only requires both
    // programs to read them alike.
    cases.push_back({"arguments in their other forms", example, {"0.25Hz", "0x40", "010"}});
    cases.push_back({"not-a-number cutoff", example, {"nan", "64", "5"}});
    // One bad value in the middle of good ones: the comparison then covers how it spreads through
    // the filter and into the sum.
    cases.push_back({"a value that is no number", with_value_replaced(example, "nan"),
                     {"0.1", "64", "5"}});
    cases.push_back({"an infinite value", with_value_replaced(example, "-inf"),
                     {"0.1", "64", "5"}});
    cases.push_back({"one value", table_of({"2.5"}), {"0.1", "32", "1"}});
    cases.push_back({"no value", "<calibration>\n  <gain>1</gain>\n</calibration>\n",
                     {"0.1", "64", "5"}});
    cases.push_back({"CRLF line ends", with_crlf(example), {"0.1", "64", "5"}});
    cases.push_back({"3000 random values", random_table(3000, 7), {"0.05", "128", "50"}});
    std::vector<std::string> huge;
    huge.reserve(100);
    // Each 3e38 still fits a float, whose largest value is about 3.4e38, but two of them added do
    // not. The table is finite, then, and the overflow comes from the arithmetic.
    for (int i = 0; i < 100; ++i)
        huge.push_back(i % 2 == 0 ? "3e38" : "0");
    cases.push_back({"infinite sum", table_of(huge), {"0.1", "64", "200"}});
    // More mentions of power_delta than values to give them: veltrim's
    // writer fails, and says so.
    std::string crowded = table_of({"100", "-100", "100"});
    // The comments stand after the closing tag and add no value, so 33 lines mention the name and
    // 3 of them carry a value.
    for (int i = 0; i < 30; ++i)
        crowded += "<!-- power_delta -->\n";
    cases.push_back({"more mentions than values", crowded, {"0.1", "32", "1"}});
    return cases;
}

class SameAsVeltrim : public Inspect, public testing::WithParamInterface<Case> {};

// Every number of a JSON report is written as its text, the shortest that
// reads back as the value: the raw lines are held to the KEY_text members
// (all but the sum's, which is veltrim's "%f").
void expect_numbers_written_as_their_text(const std::string& raw, const json& report)
{
    std::istringstream in(raw);
    // Takes lines such as `  "cutoff": 0.1,` and captures the name and the digits as written.
    // Strings, null and booleans do not start with a digit or a minus and fall through. It relies
    // on a report with one member to a line.
    const std::regex member(R"re(^ +"([a-z_]+)": (-?[0-9][^,]*),?$)re");
    const std::regex item(R"re(^ +(-?[0-9][^,]*),?$)re");
    // Array items have no key, so bare numbers are matched with tap_values_text by their order
    // alone. One number too many makes at() throw, which gtest reports as a failure.
    std::size_t tap = 0;
    std::size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, member)) {
            // The sum's text is veltrim's "%f", not the shortest.
            if (match[1] == "error_summation")
                continue;
            const std::string text_key = std::string(match[1]) + "_text";
            // The text member is sought at the top level first, then in largest_change. Numbers
            // without one, such as plain counts, are passed over; contains() is also false on a
            // null, so a largest_change without an object is passed over too.
            const json& holder = report.contains(text_key) ? report : report.at("largest_change");
            if (holder.contains(text_key)) {
                EXPECT_EQ(match[2], holder.at(text_key).get<std::string>()) << line;
                ++checked;
            }
        } else if (std::regex_match(line, match, item)) {
            EXPECT_EQ(match[1], report.at("tap_values_text").at(tap++).get<std::string>()) << line;
            ++checked;
        }
    }
    // Without this, a change in the report's layout that kept both patterns from matching would
    // let the check pass without comparing anything.
    EXPECT_GT(checked, 0U) << "no number found in\n" << raw;
}

// veltrim runs first, and its log, exit status and update file settle what is expected. Inspect
// then runs twice on the same table: with JSON and an output file, and as plain text without one.
// No expected number is written in the test itself.
TEST_P(SameAsVeltrim, SumDecisionLogAndUpdateBytes)
{
    const Case& c = GetParam();
    const sandbox::Outcome veltrim = run_veltrim(c.calibration, c.arguments);
    const std::vector<Logged> expected_log = log_of(veltrim);
    const FileState& veltrim_update = veltrim.files.at(updated_cal_path);
    // veltrim logs its sum first, and only a due update brings the writer's lines.
    const bool has_sum = !expected_log.empty() &&
                         expected_log[0].message.rfind("Error Summation ", 0) == 0;
    // A single line, whether the sum or another message, means no update. A failed write still
    // counts as due, because the failure is logged after the sum.
    const bool due = expected_log.size() > 1;
    // The same status that inspect is expected to give when it cannot write an output.
    const bool writer_failed = veltrim.exit_status == 74;

    const sandbox::Outcome json_run =
        run_inspect(c.calibration, with({"--json", "--output", inspect_output}, c.arguments),
                    {inspect_output});
    EXPECT_EQ(json_run.standard_error,
              writer_failed ? std::string("veltrim-inspect: cannot write ") + inspect_output +
                                  ": veltrim's writer fails on this table (see the log)\n"
                            : "");
    // The failure outranks the decision: where the writer fails an update is due as well, yet the
    // status is 74 and not 1.
    EXPECT_EQ(json_run.exit_status, writer_failed ? 74 : due ? 1 : 0);
    EXPECT_TRUE(test::conforms_to_report_schema(json_run.standard_output));
    const json report = json::parse(json_run.standard_output);
    expect_numbers_written_as_their_text(json_run.standard_output, report);
    std::vector<Logged> reported_log;
    for (const json& line : report.at("log"))
        reported_log.push_back({level_named(line.at("priority")), line.at("text")});
    EXPECT_EQ(reported_log, expected_log);
    if (has_sum) {
        // "Error Summation " is 16 characters long, so the rest is the number exactly as veltrim
        // printed it. Comparing text also covers "inf" and "nan".
        EXPECT_EQ(report.at("error_summation_text"), expected_log[0].message.substr(16));
        // The number is the float veltrim summed, which its "%f" rounds.
        const double sum = std::strtod(expected_log[0].message.substr(16).c_str(), nullptr);
        // strtod reads "inf" and "nan" too, so this test separates them from numbers.
        if (std::isfinite(sum)) {
            // "%f" keeps six decimals and so is off by at most 5e-7; the relative part allows for
            // the float's shortest text, which may differ from the float by about 6e-8 of its
            // size. For a sum of 100 the tolerance is 5e-7 + 1e-5 = 1.05e-5.
            EXPECT_NEAR(report.at("error_summation").get<double>(), sum, 5e-7 + std::fabs(sum) * 1e-7);
        } else {
            // JSON has no notation for infinity or not-a-number, so the number is null and the
            // text member alone tells which it was.
            EXPECT_TRUE(report.at("error_summation").is_null());
        }
    } else {
        EXPECT_TRUE(report.at("error_summation").is_null());
        EXPECT_TRUE(report.at("error_summation_text").is_null());
        // A log that does not begin with the sum is accepted only for a table that gave no value.
        EXPECT_EQ(report.at("values"), 0);
    }
    EXPECT_EQ(report.at("update_due"), due);
    EXPECT_EQ(report.at("veltrim_status"), veltrim.exit_status);
    EXPECT_EQ(report.at("file"), cal_file_path);
    EXPECT_EQ(report.at("tap_values").size(), report.at("taps").get<std::size_t>());
    // Each number is its text read back as a float, the value veltrim holds.
    for (std::size_t k = 0; k < report.at("tap_values").size(); ++k) {
        const std::string text = report.at("tap_values_text").at(k);
        const float tap = std::strtof(text.c_str(), nullptr);
        if (std::isfinite(tap)) {
            // Exact equality, without a tolerance: the shortest text that identifies a float must
            // give back that same float.
            EXPECT_EQ(report.at("tap_values").at(k).get<float>(), tap) << text;
        } else {
            EXPECT_TRUE(report.at("tap_values").at(k).is_null()) << text;
        }
    }

    // Written, the copy is what veltrim leaves at its update path.  Where
    // veltrim's writer fails, veltrim empties its update file, but the copy
    // is never made: the output keeps what it held, here nothing.
    const FileState& copy = json_run.files.at(inspect_output);
    // Has to come before the test of `due`, which is true here as well and would expect a copy.
    if (writer_failed) {
        EXPECT_EQ(copy.kind, Kind::missing);
        EXPECT_EQ(veltrim_update.kind, Kind::regular);
        EXPECT_EQ(veltrim_update.content, "");
    } else if (due) {
        EXPECT_EQ(copy.kind, veltrim_update.kind);
        EXPECT_EQ(copy.content, veltrim_update.content);
        // Two empty files would also compare equal, so the content must be shown to exist.
        EXPECT_NE(copy.content, "");
    } else {
        EXPECT_EQ(copy.kind, Kind::missing) << "an update file nobody asked for";
        EXPECT_EQ(veltrim_update.kind, Kind::missing);
    }

    // Run without --output, so a table on which veltrim's writer fails is no failure of inspect's
    // own: standard error stays empty and the status is 1, since an update is due.
    const sandbox::Outcome text_run = run_inspect(c.calibration, with({}, c.arguments));
    EXPECT_EQ(text_run.standard_error, "");
    EXPECT_EQ(text_run.exit_status, due ? 1 : 0);
    const TextReport text = parse_text_report(text_run.standard_output);
    EXPECT_EQ(text.log, expected_log);
    EXPECT_EQ(text.facts.at("file"), cal_file_path);
    EXPECT_EQ(text.facts.at("update due"), due ? "yes" : "no");
    EXPECT_EQ(text.facts.at("veltrim status"), std::to_string(veltrim.exit_status));
    if (has_sum) {
        EXPECT_EQ(text.facts.at("error summation"), expected_log[0].message.substr(16));
    }
    EXPECT_EQ(text.facts.at("values read"), std::to_string(report.at("values").get<long>()));
}

INSTANTIATE_TEST_SUITE_P(Tables, SameAsVeltrim, testing::ValuesIn(comparison_cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // while the case names contain spaces and dots.
                             return test_name(param.param.name);
                         });

// --- statuses ----------------------------------------------------------------

struct StatusCase {
    std::string name;
    std::vector<std::string> arguments;  // the calibration file lies at its path
    bool calibration_present = true;
    // Exit statuses lie between 0 and 255, so a case that forgets to set this cannot match one.
    int status = -1;
    // Compiled as a regular expression in either case, so a literal dot, bracket or parenthesis
    // needs a backslash. The empty default demands an empty standard error.
    std::string standard_error;  // the whole of it, or a regular expression
    // Compared as plain text, not as a pattern. Left empty, it accepts any beginning.
    std::string standard_output_begins;  // what standard output starts with
};

void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.name;
}

class Status : public Inspect, public testing::WithParamInterface<StatusCase> {};

TEST_P(Status, IsTheDocumentedOne)
{
    const StatusCase& c = GetParam();
    const sandbox::Outcome outcome = run_inspect(
        c.calibration_present ? std::optional<std::string>(example_calibration()) : std::nullopt,
        c.arguments, {inspect_output, inspect_svg});
    EXPECT_EQ(outcome.exit_status, c.status);
    // A pattern that ends in "anything" is matched as a prefix: libstdc++'s
    // regex recurses once a character, and a whole report overflows the stack
    // of a sanitized build.
    const std::string anything = "(.|\n)*";
    // The suffix is recognized by its characters, with a real newline inside, so a case must spell
    // it the same way. The dot does not match a newline in this grammar, hence the alternative.
    if (c.standard_error.ends_with(anything)) {
        const std::regex begins(c.standard_error.substr(0, c.standard_error.size() - anything.size()));
        // match_continuous ties the match to the first character; otherwise regex_search would
        // accept the pattern anywhere in the output.
        EXPECT_TRUE(std::regex_search(outcome.standard_error, begins,
                                      std::regex_constants::match_continuous))
            << outcome.standard_error;
    } else {
        EXPECT_TRUE(std::regex_match(outcome.standard_error, std::regex(c.standard_error)))
            << outcome.standard_error;
    }
    // substr stops at the end of a shorter output, so output that is too short shows up as a
    // mismatch and does not throw.
    EXPECT_EQ(outcome.standard_output.substr(0, c.standard_output_begins.size()),
              c.standard_output_begins);
    // Refused or unreadable: no report.  An output that failed leaves the
    // report standing.
    if (c.status == 64 || c.status == 66) {
        EXPECT_EQ(outcome.standard_output, "");
    } else {
        EXPECT_NE(outcome.standard_output, "");
    }
    // None of the cases names this path, so no update file may appear there, even when an update
    // is due.
    EXPECT_NE(outcome.files.at(inspect_output).kind, Kind::regular);
}

// Defined above the instantiation that uses it, as is `usage`: globals of one source file are
// initialized in order of definition.
const std::string version_begins = std::string("veltrim-inspect ") + VELTRIM_VERSION + " (";
// Only the square brackets need escaping here; "$&" stands for the bracket found, so "[--json]"
// becomes "\[--json\]". Unescaped, it would be a character class that matches a single character.
const std::string usage = std::regex_replace(inspect_usage, std::regex(R"([\[\]])"), R"(\$&)");

// Together the cases fix how a command line is read. Options end at the first operand: a later
// --svg is one argument too many, and a later -0.1 is a cutoff. -h takes effect before the unknown
// option behind it, and --version needs no numbers. When an output is sent to "-", the report
// moves to standard error, so only one output may claim standard output.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Status,
    testing::Values(
        StatusCase{"no update due", {cal_file_path, "0.01", "1000", "200"}, true, 0, "", ""},
        StatusCase{"update due", {cal_file_path, "0.1", "64", "5"}, true, 1, "", ""},
        StatusCase{"unknown option", {"--bogus", cal_file_path, "0.1", "64", "5"}, true, 64,
                   "veltrim-inspect: unknown option --bogus\n" + usage, ""},
        StatusCase{"unknown short option", {"-x", cal_file_path, "0.1", "64", "5"}, true, 64,
                   "veltrim-inspect: unknown option -x\n" + usage, ""},
        StatusCase{"option after the operands", {cal_file_path, "0.1", "64", "5", "--svg"}, true,
                   64, "veltrim-inspect: Invalid number of arguments\\.\n" + usage, ""},
        StatusCase{"--output without a name", {"--output"}, true, 64,
                   "veltrim-inspect: option --output needs a file name\n" + usage, ""},
        StatusCase{"--svg= with an empty name", {"--svg=", cal_file_path, "0.1", "64", "5"},
                   true, 64, "veltrim-inspect: option --svg needs a file name\n" + usage, ""},
        StatusCase{"no operand", {}, true, 64, "veltrim-inspect: missing calibration file\n" + usage, ""},
        StatusCase{"missing numbers", {cal_file_path, "0.1"}, true, 64,
                   "veltrim-inspect: Invalid number of arguments\\.\n" + usage, ""},
        StatusCase{"cutoff refused", {cal_file_path, "1.0", "64", "5"}, true, 64,
                   "veltrim-inspect: Invalid cutoff frequency\n" + usage, ""},
        StatusCase{"negative cutoff after the file", {cal_file_path, "-0.1", "64", "5"}, true, 1,
                   "", "file:"},
        StatusCase{"odd taps refused", {cal_file_path, "0.1", "33", "5"}, true, 64,
                   "veltrim-inspect: Invalid number of taps\\. Taps must be even \\(32-1000\\)\n" +
                       usage, ""},
        StatusCase{"limit refused", {cal_file_path, "0.1", "64", "0x10"}, true, 64,
                   "veltrim-inspect: Invalid error limit \\(1-200\\)\n" + usage, ""},
        StatusCase{"-h", {"-h", "--bogus"}, true, 0, "", inspect_usage},
        StatusCase{"--help", {"--help"}, true, 0, "", inspect_usage},
        StatusCase{"-V", {"-V"}, true, 0, "", version_begins},
        StatusCase{"--version", {"--version", cal_file_path}, true, 0, "",
                   version_begins},
        StatusCase{"picture on standard output", {"--svg", "-", cal_file_path, "0.1", "64", "5"},
                   true, 1, "file: [^\n]*\nvalues read: +120\n(.|\n)*", "<?xml "},
        StatusCase{"update on standard output", {"--json", "--output", "-", cal_file_path, "0.1", "64", "5"},
                   true, 1, "\\{\n  \"schema\": 2,\n(.|\n)*", ""},
        StatusCase{"both outputs on standard output",
                   {"--svg", "-", "--output", "-", cal_file_path, "0.1", "64", "5"}, true, 64,
                   "veltrim-inspect: --output - and --svg - both name standard output: .*\n", ""},
        StatusCase{"missing calibration file", {cal_file_path, "0.1", "64", "5"}, false, 66,
                   "veltrim-inspect: cannot read .*: No such file or directory\n", ""},
        StatusCase{"calibration file is a directory", {"/tmp", "0.1", "64", "5"}, true, 66,
                   "veltrim-inspect: cannot read /tmp: Is a directory\n", ""},
        StatusCase{"output in a missing directory",
                   {"--output", "/tmp/missing/update.xml", cal_file_path, "0.1", "64", "5"}, true,
                   74, "veltrim-inspect: cannot write /tmp/missing/update\\.xml: No such file or directory\n", ""},
        StatusCase{"picture in a missing directory",
                   {"--svg", "/tmp/missing/inspect.svg", cal_file_path, "0.1", "64", "5"}, true,
                   74, "veltrim-inspect: cannot write /tmp/missing/inspect\\.svg: No such file or directory\n", ""}),
    [](const testing::TestParamInfo<StatusCase>& param) { return test_name(param.param.name); });

TEST(InspectOutsideTheSandbox, AReportThatCannotBeWrittenIsAnOutputFailure)
{
    // /dev/full takes no byte.  No sandbox is needed: the table is the
    // example's, read where it lies.
    char directory[] = "/tmp/inspect-test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a string literal.
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string errors = std::string(directory) + "/errors";
    // exec replaces the shell, so the status comes straight from the program started. The paths
    // stand in single quotes and must contain none themselves.
    const std::string command = "exec " + launcher_prefix() + "'" + installed_inspect + "' --json '" +
                                VELTRIM_EXAMPLES_DIR + "/calibration.xml' 0.1 64 5 >/dev/full 2>'" +
                                errors + "'";
    const int status = std::system(command.c_str());
    // system() returns a wait status, from which WEXITSTATUS is meaningful only after a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status));
    // An update is due for these numbers, which alone would give 1; the failed report takes
    // precedence.
    EXPECT_EQ(WEXITSTATUS(status), 74);
    EXPECT_EQ(read_source_file(errors),
              "veltrim-inspect: cannot write the report to standard output: No space left on "
              "device\n");
    ::unlink(errors.c_str());
    ::rmdir(directory);
}

struct TmpdirCase {
    std::string name;
    std::string tmpdir;  // under the test's directory, "<dir>" standing for it
    bool make_directory = false;
    bool make_file = false;
};

TEST(InspectOutsideTheSandbox, TheWritersTrialDependsOnNoTmpdir)
{
    // The trial makes no file: a TMPDIR that cannot take one changes
    // nothing in the report, and one that can stays empty.
    char directory[] = "/tmp/inspect-test.XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string base = directory;
    const std::string table = std::string(" '") + VELTRIM_EXAMPLES_DIR + "/calibration.xml' 0.1 64 5";
    const std::string report = base + "/report";
    const std::string errors = base + "/errors";
    // Each tmpdir is a full path under base, used unchanged by both mkdir and the command. The
    // long name has 300 characters, beyond the 255 that Linux file systems commonly allow for one
    // name.
    const TmpdirCase cases[] = {
        {"a directory that does not exist", base + "/missing"},
        {"a regular file", base + "/file", false, true},
        {"a name too long for any directory", base + "/" + std::string(300, 'x')},
        {"an empty directory", base + "/scratch", true},
    };
    // Filled by the first case. The later reports must equal it byte for byte, so the cases are
    // checked against each other and not against a stored text.
    std::string reference;
    for (const TmpdirCase& c : cases) {
        if (c.make_directory) {
            ASSERT_EQ(::mkdir(c.tmpdir.c_str(), 0700), 0);
        }
        if (c.make_file) {
            std::ofstream(c.tmpdir) << "not a directory\n";
        }
        // The assignment holds for this one command, so the test's own environment keeps its
        // TMPDIR.
        std::string command = "TMPDIR='" + c.tmpdir + "' ";
        command += launcher_prefix();
        command.append("'").append(installed_inspect).append("'").append(table);
        command.append(" >'").append(report).append("' 2>'").append(errors).append("'");
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
        EXPECT_EQ(read_source_file(errors), "") << c.name;
        const TextReport text = parse_text_report(read_source_file(report));
        // This is the status veltrim would end with, not inspect's own: inspect exits with 1
        // because an update is due, while veltrim succeeds in making it.
        EXPECT_EQ(text.facts.at("veltrim status"), "0") << c.name;
        // The last log line shows that the run got as far as the writer; without that, the TMPDIR
        // could not have mattered.
        EXPECT_EQ(text.log.back(), (Logged{LOG_INFO, "Updating Cal File"})) << c.name;
        if (reference.empty()) {
            reference = read_source_file(report);
        }
        EXPECT_EQ(read_source_file(report), reference) << c.name;
        if (c.make_directory) {
            // rmdir refuses a directory that holds anything, so the clean-up is also the proof
            // that no file was left in it.
            EXPECT_EQ(::rmdir(c.tmpdir.c_str()), 0) << "the scratch directory is not empty";
        }
    }
    ::unlink((base + "/file").c_str());
    ::unlink(report.c_str());
    ::unlink(errors.c_str());
    // Succeeds only once the three files above are gone and nothing else was created beside them.
    EXPECT_EQ(::rmdir(directory), 0);
}

// Calls the sandbox directly, since run_inspect offers no way to set a memory limit.
TEST_F(Inspect, OutOfMemoryEndsWithItsStatus)
{
    // AddressSanitizer reserves a vast range of addresses for its shadow memory and could not
    // start under the limit.
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << test::address_sanitizer_needs_address_space;
    sandbox::Setup setup;
    setup.arguments = {"--json", cal_file_path, "0.1", "64", "5"};
    setup.calibration = test::calibration_beyond_the_address_space();
    setup.address_space_limit = test::out_of_memory_address_space;
    setup.list = {"/tmp"};
    if (!setup.launcher.empty())
        GTEST_SKIP() << "the address-space limit would hold the launcher " << setup.launcher.front()
                     << " as well as the tool";
    const sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, 71);
    EXPECT_EQ(outcome.standard_error, "veltrim-inspect: out of memory\n");
    // Running out of memory must not leave half a report behind.
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_TRUE(outcome.log.empty());
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{});
}

// veltrim-inspect on the largest table with 1000 taps, on a stack of 64 KiB,
// threads included, reports what it reports with the usual stack.
void expect_inspection_on_a_small_stack(const std::string& calibration, int status)
{
    // A skip returns from this function only. The tests that call it do nothing afterwards, so
    // they end as skipped.
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer's frames need more stack than the tool's own";
    sandbox::Setup setup;
    setup.arguments = {"--json", cal_file_path, "0.1", "1000", "5"};
    setup.calibration = calibration;
    if (!setup.launcher.empty())
        GTEST_SKIP() << "the stack limit would hold the launcher " << setup.launcher.front()
                     << " as well as the tool";
    // The run with the usual stack is the reference. Its checks are fatal, because comparing with
    // a failed run would prove nothing.
    const sandbox::Outcome usual = sandbox::run(installed_inspect, setup);
    ASSERT_EQ(usual.failure, "");
    ASSERT_EQ(usual.exit_status, status) << usual.standard_error;
    // 64 << 10 is 65536 bytes. The rest of the setup is reused unchanged, so the stack is the one
    // difference between the two runs.
    setup.stack_limit = 64UL << 10;
    const sandbox::Outcome small = sandbox::run(installed_inspect, setup);
    ASSERT_EQ(small.failure, "");
    // A stack overflow would end the process by a signal, which is told apart here from a wrong
    // exit status.
    EXPECT_EQ(small.signal, 0);
    EXPECT_EQ(small.exit_status, status) << small.standard_error;
    EXPECT_EQ(small.standard_output, usual.standard_output);
}

TEST_F(Inspect, LargestTableWithNoUpdateDueOnASmallStack)
{
    expect_inspection_on_a_small_stack(test::large_zero_calibration(), 0);
}

// With an update due, the writer's part runs on the small stack as well, which the test above does
// not reach.
TEST_F(Inspect, LargestTableWithAnUpdateDueOnASmallStack)
{
    expect_inspection_on_a_small_stack(test::large_calibration(), 1);
}

// Asking for an output does not force one: with these numbers the sum stays within the limit, so
// the named file must not even be created empty.
TEST_F(Inspect, NoUpdateDueWritesNoOutputFile)
{
    const sandbox::Outcome outcome =
        run_inspect(example_calibration(),
                    with({"--output", inspect_output}, {"0.01", "1000", "200"}), {inspect_output});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.files.at(inspect_output).kind, Kind::missing);
}

TEST_F(Inspect, FileNamesOfAnyBytesGiveValidJson)
{
    // Quotes, a backslash, a control character and bytes that are no UTF-8.
    static const std::string name = std::string("/tmp/a\"b\\c\x01") + "\xff\xfe" + "\xc3\xa9.xml";
    sandbox::Setup setup;
    setup.arguments = {"--json", "--svg", inspect_svg, name, "0.1", "64", "5"};
    // Read before the sandbox's own /tmp hides a tree that may lie in /tmp.
    const std::string& table = example_calibration();
    // The table is captured by reference and has to outlive the run. A failure in here is only
    // printed; the test then fails on the exit status, because the tool finds no table.
    setup.prepare = [&table] {
        if (!e2e::put(name.c_str(), table.c_str()))
            std::perror("the table under its odd name");
    };
    setup.observe = {inspect_svg};
    const sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, 1) << outcome.standard_error;
    EXPECT_TRUE(test::conforms_to_report_schema(outcome.standard_output));
    const json report = json::parse(outcome.standard_output);
    // Each byte that is no UTF-8 becomes one replacement character, EF BF BD, so \xff and \xfe
    // give two. The valid pair C3 A9 is kept, and parsing has already undone JSON's own escapes.
    EXPECT_EQ(report.at("file"), "/tmp/a\"b\\c\x01\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9.xml");
    EXPECT_EQ(report.at("values"), 120);
    const std::string& svg = outcome.files.at(inspect_svg).content;
    // The picture spells the same bytes out as visible text, \x01, \xFF and \xFE, since XML 1.0
    // cannot hold that control character even as a reference. The backslash needs no escape there,
    // the quote does.
    EXPECT_NE(svg.find("/tmp/a&quot;b\\c\\x01\\xFF\\xFE\xc3\xa9.xml"), std::string::npos);
}

TEST_F(Inspect, NonFiniteNumbersAreNullWithTheirText)
{
    // Both infinities and a not-a-number stand between finite values, so the filter meets every
    // non-finite kind in one table.
    std::string table = table_of({"1", "inf", "-inf", "nan", "2"});
    const sandbox::Outcome outcome =
        run_inspect(table, with({"--json"}, {"0.1", "32", "5"}));
    EXPECT_TRUE(test::conforms_to_report_schema(outcome.standard_output));
    const json report = json::parse(outcome.standard_output);
    // The text is what veltrim logs for the sum.
    EXPECT_TRUE(report.at("error_summation").is_null());
    // Rebuilding the whole line holds the text to the log exactly, including any sign printed
    // before "nan".
    EXPECT_EQ("Error Summation " + report.at("error_summation_text").get<std::string>(),
              report.at("log").at(0).at("text"));
    // printf may print a not-a-number with a minus, depending on its sign bit, so both forms pass.
    // A negative infinity does not.
    EXPECT_TRUE(std::regex_match(report.at("error_summation_text").get<std::string>(),
                                 std::regex("-?nan|inf")));
    // The entry reported as the largest change is one whose smoothed value is not a number, so the
    // finite changes must not displace it.
    EXPECT_TRUE(report.at("largest_change").at("smoothed").is_null());
    EXPECT_EQ(report.at("largest_change").at("smoothed_text"), "nan");
    EXPECT_TRUE(report.at("largest_change").at("change").is_null());
    EXPECT_EQ(report.at("largest_change").at("change_text"), "nan");
}

// A cutoff of "nan" is accepted, unlike 1.0, which the status cases expect to be refused; the
// report then has to show it without breaking the JSON.
TEST_F(Inspect, ANotANumberCutoffIsNullWithItsText)
{
    const sandbox::Outcome outcome =
        run_inspect(example_calibration(), with({"--json"}, {"nan", "32", "5"}));
    EXPECT_TRUE(test::conforms_to_report_schema(outcome.standard_output));
    const json report = json::parse(outcome.standard_output);
    EXPECT_TRUE(report.at("cutoff").is_null());
    EXPECT_EQ(report.at("cutoff_text"), "nan");
    EXPECT_EQ(report.at("schema"), 2);
}

}  // namespace
}  // namespace veltrim
