// The installed veltrim-inspect's lab modes, held to its single runs: every
// cell of a sweep and every line of a batch is what the single run of the
// same table and arguments reports, field for field, and their statuses
// and refusals are the single runs'.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_paths.hpp"
#include "inspect/support/json_report_schema.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"
#include "support/address_sanitizer.hpp"

namespace veltrim {
namespace {

using nlohmann::json;

// Starts the installed program in a sandbox and checks its exit status, output and error text.
// Lab::run does one start with a calibration table and optional further tables, and single_report
// uses it to get the JSON of a single run. The sweep and batch tests then repeat each cell or line
// as such a single run and compare the two, so the expected numbers are not written down here. The
// out-of-memory test sets up the sandbox itself, because it needs limits that Lab::run does not
// offer.
constexpr char installed_inspect[] = VELTRIM_INSPECT_INSTALLED;

// The values are put in as text, unchanged, so a caller controls the exact digits the tool parses.
// An empty list gives an element with no values.
std::string table_of(const std::vector<std::string>& values)
{
    std::string content = "<calibration>\n";
    for (const std::string& value : values)
        content += "  <power_delta>" + value + "</power_delta>\n";
    return content + "</calibration>\n";
}

class Lab : public testing::Test {
protected:
    void SetUp() override { e2e::require_sandbox(); }

    // veltrim-inspect on `calibration`, at the calibration path, with the
    // tables of `others` laid out in /tmp beforehand.
    static sandbox::Outcome run(const std::string& calibration,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::pair<std::string, std::string>>& others = {})
    {
        sandbox::Setup setup;
        setup.arguments = arguments;
        setup.calibration = calibration;
        // Captures others by reference, which holds because sandbox::run is called before this
        // function returns.
        setup.prepare = [&others] {
            for (const auto& [path, content] : others)
                if (!e2e::put(path.c_str(), content.c_str()))
                    std::abort();
        };
        sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns an Outcome.
        EXPECT_EQ(outcome.failure, "");
        EXPECT_TRUE(outcome.log.empty()) << "veltrim-inspect logged to syslog";
        return outcome;
    }

    // The single run's JSON report of the calibration table.
    static json single_report(const std::string& calibration, const std::string& cutoff,
                              const std::string& taps, const std::string& limit)
    {
        // The single run takes the file first and then cutoff, taps and limit. Text that is not
        // JSON makes parse throw, which fails the calling test.
        const sandbox::Outcome single =
            run(calibration, {"--json", cal_file_path, cutoff, taps, limit});
        return json::parse(single.standard_output);
    }
};

struct SweepCase {
    const char* name;
    std::string table;
    const char* cutoffs;
    const char* taps;
    const char* limit;
    // The exit status of the whole sweep: 1 as soon as one cell is due, otherwise 0.
    int status;
};

TEST_F(Lab, EveryCellOfASweepIsTheSingleRunOfItsPair)
{
    // The first case mixes a range with a single value: 0.05, 0.1, 0.15 and 0.4 with two tap
    // counts give eight cells. The values of 3e38 are near the top of the float range, so adding
    // two of the same sign overflows to infinity, which counts as due; a sum that is no number
    // does not.
    const SweepCase cases[] = {
        {"the example", e2e::example_calibration(), "0.05:0.15:0.05,0.4", "32,64", "5", 1},
        {"none due", table_of({"0.5", "0.25", "-0.5", "0.125"}), "0.1,0.3", "32", "200", 0},
        {"sums that are no number", e2e::example_calibration(), "nan,-inf", "32", "5", 0},
        {"infinite sums", table_of({"3e38", "-3e38", "3e38", "-3e38", "3e38"}), "0.2", "32,34",
         "200", 1},
        {"an empty table", "<calibration>\n</calibration>\n", "0.1,0.2", "32", "5", 0},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const sandbox::Outcome sweep =
            run(c.table, {"--sweep", c.cutoffs, c.taps, "--json", cal_file_path, c.limit});
        EXPECT_EQ(sweep.exit_status, c.status) << sweep.standard_error;
        EXPECT_TRUE(test::conforms_to_report_schema(sweep.standard_output));
        const json report = json::parse(sweep.standard_output);
        // A second sweep without --json gives the text grid, which must end with the same status
        // and is searched below for each cell's sum.
        const sandbox::Outcome text =
            run(c.table, {"--sweep", c.cutoffs, c.taps, cal_file_path, c.limit});
        EXPECT_EQ(text.exit_status, c.status);
        for (const json& cell : report.at("cells")) {
            // The cutoff goes to the single run as the text from the report, not as a printed
            // float, so rounding in a conversion cannot make the two runs differ.
            const std::string cutoff = cell.at("cutoff_argument");
            const std::string taps = std::to_string(cell.at("taps").get<int>());
            SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << " taps " << taps);
            const json single = single_report(c.table, cutoff, taps, c.limit);
            EXPECT_EQ(report.at("values"), single.at("values"));
            for (const char* field : {"cutoff", "cutoff_text", "taps", "error_summation",
                                      "error_summation_text", "update_due", "largest_change"})
                EXPECT_EQ(cell.at(field), single.at(field)) << field;
            // The grid shows the sum as veltrim logs it, marked when due.
            if (!single.at("error_summation_text").is_null()) {
                // The sum is looked for with a blank before it, so that 2.5 is not found at the
                // end of 12.5. When the single run is due the star must follow directly.
                const std::string shown = single.at("error_summation_text").get<std::string>() +
                                          (single.at("update_due").get<bool>() ? "*" : "");
                EXPECT_NE(text.standard_output.find(" " + shown), std::string::npos) << shown;
            }
        }
    }
}

TEST_F(Lab, ASweepRefusesTheFirstBadValueAsVeltrimDoes)
{
    // The first cutoff is good and the second is not. Standard output must stay empty, so no cell
    // is printed before the whole list has been accepted.
    const sandbox::Outcome middle = run(e2e::example_calibration(),
                                        {"--sweep", "0.1,0,0.3", "32", cal_file_path, "5"});
    EXPECT_EQ(middle.exit_status, 64);
    EXPECT_EQ(middle.standard_output, "");
    EXPECT_EQ(middle.standard_error, "veltrim-inspect: Invalid cutoff frequency: \"0\"\n");
    // The range gives 98 even numbers from 32 to 1002, of which only the last is above 1000, so a
    // check of the first value alone would not catch it.
    const sandbox::Outcome taps = run(e2e::example_calibration(),
                                      {"--sweep", "0.1", "32:1002:10", cal_file_path, "5"});
    EXPECT_EQ(taps.exit_status, 64);
    EXPECT_EQ(taps.standard_error,
              "veltrim-inspect: Invalid number of taps. Taps must be even (32-1000): \"1002\"\n");
    const sandbox::Outcome missing = run(e2e::example_calibration(),
                                         {"--sweep", "0.1", "32", "/tmp/missing.xml", "5"});
    EXPECT_EQ(missing.exit_status, 66);
}

TEST_F(Lab, EveryLineOfABatchIsTheSingleRunOfItsTableInOrder)
{
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"/tmp/a.xml", table_of({"0.5", "0.25", "-0.5", "0.125"})},
        {"/tmp/b.xml", e2e::example_calibration()},
        {"/tmp/c.xml", "<calibration>\n</calibration>\n"},
        {"/tmp/e.xml", table_of({"3e38", "-3e38", "3e38"})},
    };
    const std::vector<std::string> numbers = {"0.1", "64", "5"};
    std::vector<std::string> arguments = {"--batch", "--jobs", "3"};
    arguments.insert(arguments.end(), numbers.begin(), numbers.end());
    // The missing file stands in the middle, so the lines after it show that the batch goes on.
    // b.xml is named twice and must give two lines.
    for (const char* path : {"/tmp/a.xml", "/tmp/b.xml", "/tmp/d-missing.xml", "/tmp/c.xml",
                             "/tmp/e.xml", "/tmp/b.xml"})
        arguments.emplace_back(path);
    const sandbox::Outcome batch = run(e2e::example_calibration(), arguments, tables);
    EXPECT_EQ(batch.exit_status, 66) << batch.standard_error;
    EXPECT_EQ(batch.standard_error, "");

    std::vector<std::string> lines;
    // Cuts the output at each newline. Text after the last newline would not become a line, so an
    // unterminated final record shows up as a wrong count below.
    for (std::size_t at = 0, end; (end = batch.standard_output.find('\n', at)) != std::string::npos;
         at = end + 1)
        lines.push_back(batch.standard_output.substr(at, end - at));
    // Six arguments come before the paths: --batch, --jobs, its number and the three numbers. Path
    // i is therefore arguments[6 + i], which holds only until the arguments are changed further
    // down.
    ASSERT_EQ(lines.size(), arguments.size() - 6);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& path = arguments[6 + i];
        SCOPED_TRACE(path);
        // The newline removed by the split is put back, as the schema check is given output the
        // way the tool writes it.
        EXPECT_TRUE(test::conforms_to_report_schema(lines[i] + "\n"));
        json line = json::parse(lines[i]);
        if (path == "/tmp/d-missing.xml") {
            EXPECT_EQ(line.at("status"), 66);
            EXPECT_EQ(line.at("error"), "cannot read: No such file or directory");
            continue;
        }
        // The content is looked up by path, since the single run gets it as its calibration table
        // and not under the name in /tmp.
        std::string table;
        for (const auto& [name, content] : tables)
            if (name == path)
                table = content;
        const json single = single_report(table, numbers[0], numbers[1], numbers[2]);
        EXPECT_EQ(line.at("status"), single.at("update_due").get<bool>() ? 1 : 0);
        // The status is checked above and then removed, because the single report carries none and
        // the comparison below covers the whole object.
        line.erase("status");
        line["file"] = cal_file_path;  // the single run reads it at the calibration path
        EXPECT_EQ(line, single);
    }

    // The same bytes on one thread and on the processors the sandbox has.
    arguments[2] = "1";
    const sandbox::Outcome alone = run(e2e::example_calibration(), arguments, tables);
    EXPECT_EQ(alone.standard_output, batch.standard_output);
    // Removes --jobs and its number, leaving --batch followed directly by the three numbers, so
    // the tool picks the number of threads itself.
    arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    const sandbox::Outcome all = run(e2e::example_calibration(), arguments, tables);
    EXPECT_EQ(all.standard_output, batch.standard_output);
}

TEST_F(Lab, ABatchEndsWithTheWorstStatusOfItsTables)
{
    // /tmp/none.xml is deliberately not in this list, so naming it in a case makes an unreadable
    // table.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"/tmp/quiet.xml", table_of({"0.5", "0.25"})},
        {"/tmp/due.xml", e2e::example_calibration()},
    };
    const struct {
        std::vector<std::string> paths;
        int status;
    } cases[] = {
        {{"/tmp/quiet.xml", "/tmp/quiet.xml"}, 0},
        {{"/tmp/quiet.xml", "/tmp/due.xml"}, 1},
        {{"/tmp/none.xml", "/tmp/due.xml", "/tmp/quiet.xml"}, 66},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--batch", "--csv", "0.1", "64", "5"};
        arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
        const sandbox::Outcome batch = run(e2e::example_calibration(), arguments, tables);
        EXPECT_EQ(batch.exit_status, c.status) << testing::PrintToString(c.paths);
    }
    // The odd tap count is refused with 64 although the table named could be read. Only the first
    // line of the error text is compared, so further lines may follow it.
    const sandbox::Outcome refused =
        run(e2e::example_calibration(), {"--batch", "0.1", "33", "5", "/tmp/due.xml"}, tables);
    EXPECT_EQ(refused.exit_status, 64);
    EXPECT_EQ(refused.standard_error.substr(0, refused.standard_error.find('\n')),
              "veltrim-inspect: Invalid number of taps. Taps must be even (32-1000)");
}

// Memory that runs out on any of the threads ends the run with the status
// for it, never with the process killed by an exception let out of a
// thread.
TEST_F(Lab, OutOfMemoryOnAnyThreadEndsWithItsStatus)
{
    // AddressSanitizer reserves far more address space for its shadow memory than the limit set
    // below.
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << test::address_sanitizer_needs_address_space;
    // A million values, read in 16 MiB of address space; the padded and the
    // filtered series of each pair, 8 MiB on every thread, do not fit.
    std::string table;
    table.reserve(16 << 20);
    // Each line is a lone closing tag of 15 bytes, so the text is 15 MiB and fits the reserved 16
    // MiB without growing.
    for (int i = 0; i < (1 << 20); ++i)
        table += "</power_delta>\n";
    const std::vector<std::vector<std::string>> calls = {
        {"--sweep", "0.1,0.2", "32,34,36,38", cal_file_path, "5"},
        {"--batch", "--jobs", "4", "0.1", "32", "5", cal_file_path, cal_file_path, cal_file_path,
         cal_file_path},
    };
    for (const std::vector<std::string>& arguments : calls) {
        sandbox::Setup setup;
        setup.arguments = arguments;
        setup.calibration = table;
        setup.address_space_limit = 16UL << 20;
        // --sweep does not take --jobs, so the processor count is what the test can set for it;
        // the batch asks for four threads itself.
        setup.processor_count = 4;
        // A launcher would start under the same limit and could fail before the tool does, so the
        // result would say nothing about the tool.
        if (!setup.launcher.empty())
            GTEST_SKIP() << "the address-space limit would hold the launcher "
                         << setup.launcher.front() << " as well as the tool";
        const sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
        ASSERT_EQ(outcome.failure, "");
        // An exception that leaves a thread's function calls std::terminate, which by default ends
        // the process with SIGABRT. Signal 0 together with status 71 shows that the failure was
        // caught and reported.
        EXPECT_EQ(outcome.signal, 0) << arguments.front();
        EXPECT_EQ(outcome.exit_status, 71) << arguments.front();
        EXPECT_EQ(outcome.standard_error, "veltrim-inspect: out of memory\n") << arguments.front();
    }
}

}  // namespace
}  // namespace veltrim
