// The installed veltrim, run at its real paths in a private mount namespace,
// judged by its exit status, standard output, syslog lines and files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "calfile/writer/power_delta_writer.hpp"
#include "common/file_paths.hpp"
#include "common/log_line.hpp"
#include "common/seam.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"
#include "support/address_sanitizer.hpp"
#include "support/large_tables.hpp"
#include "threads/threading_policy.hpp"
#include "update/update_run.hpp"

namespace veltrim {
namespace {

using test::large_calibration;
using test::large_zero_calibration;

using e2e::example_calibration;
using e2e::log_of;
using e2e::Logged;
using e2e::read_source_file;
using sandbox::FileState;
using Kind = sandbox::FileState::Kind;

// The path is fixed once, before any test starts. Each sandboxed run executes this binary, and the
// build identification test reads its bytes directly.
const char* const installed_veltrim = e2e::veltrim_under_test();


// Log lines are compared by level and text together, so the right words at the wrong priority
// still fail. "Updating Cal File" comes after the error sum and before the outcome of writing.
const Logged updating{LOG_INFO, "Updating Cal File"};
const Logged unable_to_update{LOG_ERR, "Unable to update cal file"};
const Logged unable_to_read{LOG_ERR, std::string("Unable to read cal file ") + cal_file_path};

class EndToEnd : public testing::Test {
protected:
    // googletest calls this before each test and leaves out the body if the set-up skips or fails
    // fatally, so no test runs without a usable sandbox.
    void SetUp() override
    {
        e2e::require_sandbox();
    }

    // Runs the example calibration table through the tool.
    static sandbox::Setup example(std::vector<std::string> arguments)
    {
        sandbox::Setup setup;
        setup.arguments = std::move(arguments);
        setup.calibration = example_calibration();
        // Each path listed here gets an entry in Outcome::files, with Kind::missing if nothing is
        // there. A path that is not listed makes files.at() throw, so a test that looks at another
        // path must add it first.
        setup.observe = {updated_cal_path, cal_file_path};
        // The listing catches leftovers. It holds just calibration.xml, the update file itself,
        // when something is at the update path, and is empty when nothing is. A temporary file
        // left behind would show as a second name.
        setup.list = {"/tmp"};
        return setup;
    }

    // Both checks are non-fatal, so the caller still gets the outcome and goes on with its own
    // checks. Use this wherever the tool should start and stay silent on standard error. A search
    // that expects runs to fail calls sandbox::run directly.
    static sandbox::Outcome run(const sandbox::Setup& setup)
    {
        sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.standard_error, "");
        return outcome;
    }

    // The calibration file is only ever read.
    static void expect_calibration_untouched(const sandbox::Outcome& outcome)
    {
        // This fits only runs that kept the calibration and the observed paths set by example().
        // With another table the content comparison would fail.
        const FileState& calibration = outcome.files.at(cal_file_path);
        EXPECT_EQ(calibration.kind, Kind::regular);
        EXPECT_EQ(calibration.content, example_calibration());
    }
};

// --- the reference runs ---------------------------------------------------

struct ExpectedRun {
    std::vector<std::string> arguments;
    // No process can exit with -1, so a description that lacks its exit status line can never
    // match a run.
    int exit_status = -1;
    // The loader accepts only an empty output, so this stays empty for each run that loads.
    std::string standard_output;
    std::vector<Logged> log;
    std::optional<std::string> update;  // nothing: not written
};

// Reads a reference run as it is described in tests/data/run_example.
ExpectedRun load_expected_run(const std::string& directory)
{
    std::istringstream in(read_source_file(directory + "/expected.txt"));
    ExpectedRun run;
    std::string line;
    // A log line is indented by two spaces and has its text in quotes: `  LOG_INFO "Updating Cal
    // File"` yields the level name in group 1 and the bare text in group 2. The greedy match runs
    // to the last quote, so the text may hold quotes of its own.
    const std::regex log_pattern(R"re(^  (LOG_[A-Z]+) "(.*)"$)re");
    while (std::getline(in, line)) {
        std::smatch match;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The number given to substr in each branch is the length of its prefix, here 11, and must
        // change with it.
        if (line.rfind("arguments: ", 0) == 0) {
            std::istringstream words(line.substr(11));
            // Words are split at white space, so a reference run cannot describe an argument that
            // is empty or contains a space.
            for (std::string word; words >> word;)
                run.arguments.push_back(word);
        } else if (line.rfind("exit status: ", 0) == 0) {
            run.exit_status = std::stoi(line.substr(13));
        } else if (line.rfind("standard output: ", 0) == 0) {
            // Only the empty output, written b'', is understood. Anything else throws, so that a
            // new kind of reference run fails loudly instead of being compared with an empty
            // string.
            if (line.substr(17) != "b''")
                throw std::runtime_error("unexpected output in " + directory);
        } else if (std::regex_match(line, match, log_pattern)) {
            // A level name other than these two becomes -1, which equals no syslog priority, so
            // the comparison fails rather than passing by accident.
            const int level = match[1] == "LOG_ERR" ? LOG_ERR : match[1] == "LOG_INFO" ? LOG_INFO : -1;
            run.log.push_back({level, match[2]});
        } else if (line.rfind("update file: written", 0) == 0) {
            // The update is loaded only when the description says it was written. Otherwise the
            // optional stays empty, and the test expects the earlier file instead.
            run.update = read_source_file(directory + "/update.xml");
        }
    }
    return run;
}

// The parameter is the name of a directory below run_example, which holds expected.txt and, if an
// update was written, update.xml.
class ReferenceRun : public EndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(ReferenceRun, MatchesTheReferenceByteForByte)
{
    const ExpectedRun expected =
        load_expected_run(std::string(VELTRIM_TEST_DATA_DIR) + "/run_example/" + GetParam());
    sandbox::Setup setup = example(expected.arguments);
    // An update file from an earlier run stays as it was when none is due.
    setup.prepare = [] {
        // The stream is a temporary, so the file is flushed and closed before the tool starts.
        std::ofstream(updated_cal_path) << "earlier run\n";
    };

    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, expected.exit_status);
    EXPECT_EQ(outcome.standard_output, expected.standard_output);
    EXPECT_EQ(log_of(outcome), expected.log);
    const FileState& update = outcome.files.at(updated_cal_path);
    EXPECT_EQ(update.kind, Kind::regular);
    // One comparison serves both cases: the reference update if one was due, or else the planted
    // text, which shows that the tool left the file alone.
    EXPECT_EQ(update.content, expected.update.value_or("earlier run\n"));
    // The mode is checked only for a file the tool wrote. The planted file has whatever mode the
    // umask of the prepare step gave it.
    if (expected.update) {
        EXPECT_EQ(update.mode, 0644U);
    }
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
    expect_calibration_untouched(outcome);
}

INSTANTIATE_TEST_SUITE_P(Examples, ReferenceRun, testing::Values("0.1_64_5", "0.01_1000_200"));

// --- the command line -----------------------------------------------------

struct Refusal {
    std::vector<std::string> arguments;
    // The text ends with its own newline, because the usage line follows it directly in the
    // expected output.
    const char* message;
};

// googletest finds this by argument-dependent lookup when it names a case. Each argument is
// quoted, so empty ones stay visible: veltrim '0.1' '33' '0'.
void PrintTo(const Refusal& r, std::ostream* out)
{
    *out << "veltrim";
    for (const std::string& word : r.arguments)
        *out << " '" << word << "'";
}

class CommandLineRefusal : public EndToEnd, public testing::WithParamInterface<Refusal> {};

TEST_P(CommandLineRefusal, PrintsTheMessageAndUsageAndTouchesNothing)
{
    const sandbox::Outcome outcome = run(example(GetParam().arguments));
    // 64 is EX_USAGE in sysexits.h. The message and usage are expected on standard output, and
    // run() has already required standard error to be empty.
    EXPECT_EQ(outcome.exit_status, 64);
    EXPECT_EQ(outcome.standard_output,
              std::string(GetParam().message) + "Usage: veltrim <fs> <# taps> <# error limit>\n");
    // A refusal comes before any work: not even the error sum is logged, and no update file
    // appears.
    EXPECT_TRUE(outcome.log.empty());
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
    expect_calibration_untouched(outcome);
}

// Several cases have more than one bad argument and so fix the order of the checks: 1.0 7 0
// reports the cutoff, and 0.1 33 0 the taps, not the limit. 2147483648 is one above the largest
// 32-bit signed integer and must be refused, not wrapped. 33 is in range but odd and has its own
// message. 0x10 read as 16 would be a valid limit, so its refusal shows that the limit does not
// take hexadecimal.
INSTANTIATE_TEST_SUITE_P(Checks, CommandLineRefusal, testing::Values(
    Refusal{{}, "Invalid number of arguments.\n"},
    Refusal{{"0.1", "64", "5", "extra"}, "Invalid number of arguments.\n"},
    Refusal{{"1.0", "7", "0"}, "Invalid cutoff frequency\n"},
    Refusal{{"0.1", "2147483648", "0"}, "Invalid number of taps (32-1000)\n"},
    Refusal{{"0.1", "33", "0"}, "Invalid number of taps. Taps must be even (32-1000)\n"},
    Refusal{{"0.1", "64", "0x10"}, "Invalid error limit (1-200)\n"}));

TEST_F(EndToEnd, AcceptedArgumentsInTheirOtherFormsRunTheUpdate)
{
    // 0.25 with a unit after it, 64 taps in hexadecimal, a limit of 10 with a
    // leading zero that does not make it octal.
    const sandbox::Outcome outcome = run(example({"0.25Hz", "0x40", "010"}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, "");
    const std::vector<Logged> log = log_of(outcome);
    // This is fatal on purpose, because the lines below index into the log.
    ASSERT_EQ(log.size(), 2U);
    // Only the form of the sum is checked, six decimals after the point. Its value for these
    // arguments is not pinned here.
    EXPECT_TRUE(std::regex_match(log[0].message, std::regex("Error Summation [0-9]+\\.[0-9]{6}")))
        << log[0].message;
    EXPECT_EQ(log[1], updating);
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::regular);
}

TEST_F(EndToEnd, NotANumberSumIsLoggedAndNeverUpdates)
{
    // "nan" passes the check of the cutoff and spreads through the filter into the sum. A
    // comparison with NaN is false, so the sum never counts as over the limit and the run ends
    // normally after one log line.
    const sandbox::Outcome outcome = run(example({"nan", "64", "5"}));
    EXPECT_EQ(outcome.exit_status, 0);
    const std::vector<Logged> log = log_of(outcome);
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].level, LOG_INFO);
    // The sign is optional because printf may show a NaN as "nan" or "-nan", depending on its sign
    // bit.
    EXPECT_TRUE(std::regex_match(log[0].message, std::regex("Error Summation -?nan")))
        << log[0].message;
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
}

// --- the calibration file -------------------------------------------------

TEST_F(EndToEnd, MissingCalibrationFileIsLoggedAndNothingIsWritten)
{
    sandbox::Setup setup = example({"0.1", "64", "5"});
    // An empty optional means no calibration file at all, which differs from an empty string, a
    // file of zero bytes.
    setup.calibration.reset();
    setup.prepare = [] { std::ofstream(updated_cal_path) << "earlier run\n"; };
    const sandbox::Outcome outcome = run(setup);
    // A calibration file that cannot be read is reported in the log only. The exit status stays 0,
    // unlike a failure to write the update.
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(log_of(outcome), std::vector<Logged>{unable_to_read});
    EXPECT_EQ(outcome.files.at(updated_cal_path).content, "earlier run\n");
}

TEST_F(EndToEnd, UnreadableCalibrationFileIsLoggedAndNothingIsWritten)
{
    // A directory opens, and then fails its first read.
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.calibration.reset();
    setup.prepare = [] { ::mkdir(cal_file_path, 0755); };
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 0);
    // The log line is the same as for a missing file, so a failed read must not be taken for an
    // empty table, which would log nothing.
    EXPECT_EQ(log_of(outcome), std::vector<Logged>{unable_to_read});
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
}

TEST_F(EndToEnd, CalibrationFileWithoutValuesEndsQuietly)
{
    // The two contents are a file of zero bytes and well-formed text with no power_delta element.
    // Neither gives a value to filter, so not even an error sum is logged.
    for (const char* content : {"", "<calibration>\n  <gain>1.0</gain>\n</calibration>\n"}) {
        sandbox::Setup setup = example({"0.1", "64", "5"});
        setup.calibration = content;
        const sandbox::Outcome outcome = run(setup);
        EXPECT_EQ(outcome.exit_status, 0) << content;
        EXPECT_TRUE(outcome.log.empty()) << content;
        EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing) << content;
    }
}

// --- the update file ------------------------------------------------------

const std::string& example_update()
{
    // The file is read on the first call and kept, so the returned reference stays valid for the
    // life of the process. It is the update of the first reference run, which has the arguments
    // 0.1 64 5.
    static const std::string content =
        read_source_file(std::string(VELTRIM_TEST_DATA_DIR) + "/run_example/0.1_64_5/update.xml");
    return content;
}

// The sum for the example table with 0.1 and 64 taps. It is far above the limit of 5, so each run
// with these arguments goes on to try an update.
const Logged example_sum{LOG_INFO, "Error Summation 450.702026"};

struct Planted {
    const char* name;
    // Used as the prepare step of the sandbox, so it acts on the private /tmp after the set-up and
    // before the tool starts.
    std::function<void()> plant;
};

// Prints the case's name, since a std::function has no readable form of its own.
void PrintTo(const Planted& p, std::ostream* out)
{
    *out << p.name;
}

class PlantedUpdatePath : public EndToEnd, public testing::WithParamInterface<Planted> {};

TEST_P(PlantedUpdatePath, IsReplacedWithoutWritingThroughIt)
{
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.prepare = GetParam().plant;
    // The victim exists only in the hard link case. The second path is the target of the dangling
    // link and must stay missing in each case.
    setup.observe.push_back("/tmp/victim");
    setup.observe.push_back("/opt/norvane/brennik/created");
    const sandbox::Outcome outcome = run(setup);

    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{example_sum, updating}));
    const FileState& update = outcome.files.at(updated_cal_path);
    EXPECT_EQ(update.kind, Kind::regular);
    EXPECT_EQ(update.content, example_update());
    // A count of 1 shows that the update is a new file. Had the tool reused the planted hard link,
    // the count would be 2.
    EXPECT_EQ(update.links, 1U);
    // The planted files have other modes, such as 0600, so 0644 shows that the mode comes from the
    // calibration file and not from what was there before.
    EXPECT_EQ(update.mode, 0644U);
    // This matters most for the symlink to the calibration file: a write through that link would
    // overwrite the tool's own input.
    expect_calibration_untouched(outcome);
    const FileState& victim = outcome.files.at("/tmp/victim");
    if (victim.kind != Kind::missing) {
        EXPECT_EQ(victim.content, "precious\n");
    }
    // Opening the dangling link for writing with creation allowed would make this file.
    EXPECT_EQ(outcome.files.at("/opt/norvane/brennik/created").kind, Kind::missing);
}

// A prepare step that could not plant what its case needs ends the sandbox
// without a report, so that the case fails instead of testing another one.
void planted(int result)
{
    // The system calls used here return 0 on success. _Exit ends the process at once, without
    // destructors or exit handlers.
    if (result != 0)
        std::_Exit(1);
}

void plant_victim()
{
    std::ofstream("/tmp/victim") << "precious\n";
}

// Each case puts something at the update path that a plain open and truncate would follow, share
// or wait on. Opening a FIFO for writing normally blocks until there is a reader, so a tool that
// did so would hang here.
INSTANTIATE_TEST_SUITE_P(Attacks, PlantedUpdatePath, testing::Values(
    Planted{"SymlinkToTheCalibrationFile", [] { planted(::symlink(cal_file_path, updated_cal_path)); }},
    Planted{"DanglingSymlink",
            [] { planted(::symlink("/opt/norvane/brennik/created", updated_cal_path)); }},
    Planted{"HardLink",
            [] {
                // The victim must exist before the link is made. Afterwards both names are one
                // inode, and a write through either would change both.
                plant_victim();
                planted(::link("/tmp/victim", updated_cal_path));
            }},
    Planted{"Fifo", [] { ::mkfifo(updated_cal_path, 0666); }},
    Planted{"OtherFileWithOtherMode",
            [] {
                std::ofstream(updated_cal_path) << "someone else's\n";
                ::chmod(updated_cal_path, 0600);
            }}));

TEST_F(EndToEnd, UpdateFileIsNoMoreReadableThanTheCalibrationFileLessTheUmask)
{
    struct ModeCase {
        mode_t calibration;
        mode_t mask;
    };
    // The pairs cover masks that remove bits, such as 0644 with 027 giving 0640, and narrow
    // calibration modes that an open mask must not widen, such as 0600 with 0 staying 0600.
    for (const ModeCase c : {ModeCase{0644, 077}, ModeCase{0644, 0}, ModeCase{0644, 027},
                             ModeCase{0600, 0}, ModeCase{0600, 022}, ModeCase{0666, 0},
                             ModeCase{0640, 002}}) {
        sandbox::Setup setup = example({"0.1", "64", "5"});
        setup.umask = c.mask;
        // The case is captured by value, so the step does not depend on the loop variable.
        setup.prepare = [c] {
            if (::chmod(cal_file_path, c.calibration) != 0)
                ::_exit(3);
        };
        const sandbox::Outcome outcome = run(setup);
        EXPECT_EQ(outcome.exit_status, 0);
        // For 0644 and a mask of 077 this is 0644 & 0666 & 0700, which is 0600. The 0666 keeps
        // execute bits out of the expected mode.
        EXPECT_EQ(outcome.files.at(updated_cal_path).mode, c.calibration & 0666U & ~c.mask)
            << std::oct << c.calibration << " " << c.mask;
    }
}

TEST_F(EndToEnd, DirectoryAtTheUpdatePathFailsWithIoError)
{
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.prepare = [] { ::mkdir(updated_cal_path, 0755); };
    const sandbox::Outcome outcome = run(setup);
    // 74 is EX_IOERR in sysexits.h. The update was due and announced before the directory stopped
    // it, so the log holds three lines.
    EXPECT_EQ(outcome.exit_status, 74);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{example_sum, updating, unable_to_update}));
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::directory);
    // The one name is the directory itself, so the failed attempt left no temporary file beside
    // it.
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
}

TEST_F(EndToEnd, ReadOnlyTmpFailsWithIoError)
{
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.tmp_read_only = true;
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 74);
    // The "updating" line is absent here, unlike in the directory case: with a read-only /tmp the
    // run fails before it announces the update.
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{example_sum, unable_to_update}));
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
}

TEST_F(EndToEnd, FullDiskFailsWithIoErrorAndLeavesAnEmptyFile)
{
    // One page of /tmp: the 4117-byte update does not fit.
    sandbox::Setup setup = example({"0.1", "64", "5"});
    // The update is 21 bytes larger than this limit, so the write can begin but not finish.
    setup.tmp_size = 4096;
    setup.prepare = [] { std::ofstream(updated_cal_path) << "earlier run\n"; };
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 74);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{example_sum, updating, unable_to_update}));
    const FileState& update = outcome.files.at(updated_cal_path);
    EXPECT_EQ(update.kind, Kind::regular);
    // Neither the earlier text nor a partial update remains, so a reader of the file cannot take
    // half a table for a whole one.
    EXPECT_EQ(update.content, "");
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
}

TEST_F(EndToEnd, ExhaustedMemoryIsLoggedAndEndsWithOsError)
{
    // AddressSanitizer reserves a vast range of addresses for its shadow memory and cannot start
    // under such a limit. GTEST_SKIP also returns from the test.
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << test::address_sanitizer_needs_address_space;
    // (Under 40 MiB, once enough for no path, the run now fits: its helper
    // threads no longer take 8 MiB of stack each.)
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.calibration = test::calibration_beyond_the_address_space();
    setup.address_space_limit = test::out_of_memory_address_space;
    // Resource limits are inherited, so a launcher that starts the tool would run under the same
    // limit and might fail first.
    if (!setup.launcher.empty())
        GTEST_SKIP() << "the address-space limit would hold the launcher " << setup.launcher.front()
                     << " too, not the tool alone";
    const sandbox::Outcome outcome = run(setup);
    // 71 is EX_OSERR in sysexits.h. The log must hold this one error and no sum, so the memory ran
    // out before the sum was logged.
    EXPECT_EQ(outcome.exit_status, 71);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{{LOG_ERR, "Out of memory"}}));
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{});
}

TEST_F(EndToEnd, InfiniteSumExceedsEveryLimit)
{
    // Differences near 1.5e38 overflow the float sum to +infinity; the
    // filtered values themselves stay finite and are written in full.
    std::string calibration = "<calibration>\n";
    // The values alternate between 3e38 and 0, both within the range of a float, whose maximum is
    // about 3.4e38. The filter levels them to about 1.5e38, so each differs from its result by
    // about that much, and three such differences, 4.5e38, already overflow.
    for (int i = 0; i < 100; ++i)
        calibration += i % 2 == 0 ? "<power_delta>3e38</power_delta>\n" : "<power_delta>0</power_delta>\n";
    calibration += "</calibration>\n";
    sandbox::Setup setup = example({"0.1", "64", "200"});
    setup.calibration = calibration;
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{{LOG_INFO, "Error Summation inf"}, updating}));
    const std::string& update = outcome.files.at(updated_cal_path).content;
    // A value near 1.5e38 has 39 digits before the point. An "inf" or "nan" in an element would
    // not match, so the count below also proves that each written value is finite.
    const std::regex element(" <power_delta>[0-9]{36,39}\\.[0-9]{2}</power_delta>");
    std::istringstream lines(update);
    int replaced = 0;
    for (std::string line; std::getline(lines, line);)
        replaced += std::regex_match(line, element) ? 1 : 0;
    EXPECT_EQ(replaced, 100) << update;
}

// --- a table large enough for the threads --------------------------------

std::vector<Logged> lines_logged_here;

void log_here(int priority, const char* format, std::va_list arguments)
{
    // vsnprintf cuts a longer line to 255 characters and still ends it with a NUL.
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    lines_logged_here.push_back({priority, text});
}

// What this process computes for the same run with no thread at all: the
// lines it logs and the update file it writes.
struct RunHere {
    std::vector<Logged> log;
    // Empty if no update was due or if writing it failed.
    std::string update;
};

// The expected result comes from the same library code run in this process, so these tests compare
// the threaded run with the plain one and do not prove the filter itself right. The reference runs
// do that.
RunHere run_here_on_one_thread(const std::string& calibration, std::int32_t taps, float cutoff,
                               std::int32_t limit)
{
    // This must be a writable array, because mkdtemp replaces the X's in place with the name it
    // chose.
    char directory[] = "/tmp/veltrim-e2e-XXXXXX";
    if (mkdtemp(directory) == nullptr)
        throw std::runtime_error("no scratch directory");
    const std::string source = std::string(directory) + "/calibration.xml";
    const std::string target = std::string(directory) + "/update.xml";
    std::ofstream(source, std::ios::binary) << calibration;

    lines_logged_here.clear();
    // Starts from the initial policy and changes only the two thresholds. No file reaches
    // UINT64_MAX bytes, so neither the reading nor the writing side takes its threaded path.
    ThreadingPolicy one_thread = threading_policy.initial();
    one_thread.file.min_threaded_bytes = UINT64_MAX;
    one_thread.file.writer_min_threaded_bytes = UINT64_MAX;
    bool written = false;
    {
        // Both overrides end with this block, so later code in the process sees the usual log sink
        // and policy again.
        const ScopedOverride logged_here(log_sink, log_here);
        const ScopedOverride on_one_thread(threading_policy, one_thread);
        const UpdateComputation run = compute_update(source.c_str(), taps, cutoff, limit);
        // The short circuit leaves the target unwritten when no update is due. The source is read
        // a second time here, so it must not be removed before this point.
        written = run.update_due && write_power_deltas(source.c_str(), target.c_str(),
                                                        run.output_offset, run.filtered);
    }
    // The target has to be read before the removals below, and rmdir succeeds only once both files
    // are gone.
    RunHere here{lines_logged_here, written ? read_source_file(target) : std::string()};
    EXPECT_TRUE(!written || std::remove(target.c_str()) == 0);
    EXPECT_EQ(std::remove(source.c_str()), 0);
    EXPECT_EQ(rmdir(directory), 0);
    return here;
}

TEST_F(EndToEnd, LargeTableGivesWhatOneThreadGives)
{
    for (const int values : {200000, 110000}) {
        const std::string calibration = large_calibration(values);
        // 32 and 1000 are the ends of the accepted range of taps.
        for (const std::int32_t taps : {32, 1000}) {
            SCOPED_TRACE(testing::Message() << values << " values, " << taps << " taps");
            const RunHere expected = run_here_on_one_thread(calibration, taps, 0.1F, 5);
            // Two lines, the sum and "updating", confirm that an update was due. Without this the
            // comparison of the files could rest on an empty expected text.
            ASSERT_EQ(expected.log.size(), 2U);
            ASSERT_EQ(expected.log.back(), updating);
            sandbox::Setup setup = example({"0.1", std::to_string(taps), "5"});
            setup.calibration = calibration;
            const sandbox::Outcome outcome = run(setup);
            EXPECT_EQ(outcome.exit_status, 0);
            // The sum is printed with six decimals, so the threads must arrive at the same printed
            // value as the plain run, not merely a close one.
            EXPECT_EQ(log_of(outcome), expected.log);
            // EXPECT_TRUE keeps googletest from printing two very large files when they differ.
            EXPECT_TRUE(outcome.files.at(updated_cal_path).content == expected.update)
                << "the update files differ";
            EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
        }
    }
}

// --- small stacks, little memory, long tokens -----------------------------

// Runs the tool on `calibration` with 1000 taps on a stack of 64 KiB,
// threads included, and expects what this process computes on one thread:
// no buffer of the tool lives on the stack, and every thread it starts has
// a stack of its own size.
void expect_run_on_a_small_stack(const std::string& calibration, bool update_due)
{
    // A skip inside a helper returns only from the helper, so the calling tests have nothing after
    // the call.
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer's frames need more stack than the tool's own";
    const RunHere expected = run_here_on_one_thread(calibration, 1000, 0.1F, 5);
    // One line is the sum alone, and two mean that an update followed. This checks that the table
    // really has the property the caller names.
    ASSERT_EQ(expected.log.size(), update_due ? 2U : 1U);
    sandbox::Setup setup;
    setup.arguments = {"0.1", "1000", "5"};
    setup.calibration = calibration;
    setup.observe = {updated_cal_path};
    // 64 << 10 is 65536 bytes. Threads normally take their default stack size from this limit, so
    // it would reach them too unless they ask for a size of their own.
    setup.stack_limit = 64UL << 10;
    if (!setup.launcher.empty())
        GTEST_SKIP() << "the stack limit would hold the launcher " << setup.launcher.front()
                     << " too, not the tool alone";
    const sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
    EXPECT_EQ(outcome.failure, "");
    // A stack overflow ends the process by a signal, so the signal is checked on its own to make
    // that cause plain.
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(log_of(outcome), expected.log);
    EXPECT_TRUE(outcome.files.at(updated_cal_path).content == expected.update)
        << "the update files differ";
}

TEST_F(EndToEnd, LargeTableWithNoUpdateDueRunsOnASmallStack)
{
    expect_run_on_a_small_stack(large_zero_calibration(), false);
}

TEST_F(EndToEnd, LargeTableWithAnUpdateDueRunsOnASmallStack)
{
    expect_run_on_a_small_stack(large_calibration(), true);
}

// The least address space, in steps of `step`, at which the run on one
// processor succeeds: the plain read, filter and copy, no thread at all.
// Found between `low`, too little, and `high`, enough; each run on one
// processor allocates the same every time, so success only grows with the
// limit.
unsigned long least_plain_address_space(const sandbox::Setup& base, unsigned long low,
                                        unsigned long high, unsigned long step)
{
    // The limit `high` always stands for a run that succeeded, or for the caller's promise, and
    // `low` for one that did not. From 0 to 512 MiB in steps of a quarter of a mebibyte, the range
    // of 2048 steps is halved 11 times.
    while (high - low > step) {
        const unsigned long middle = low + (high - low) / 2;
        sandbox::Setup setup = base;
        setup.address_space_limit = middle;
        setup.processor_count = 1;
        // Failing runs are part of the search, so this calls sandbox::run directly and not the
        // fixture's run(), which would report them as test failures.
        const sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
        (outcome.exit_status == 0 ? high : low) = middle;
    }
    // `high` is known to be enough and lies at most one step above the true least.
    return high;
}

// Every address-space limit at which the plain run fits gives what the run
// gives without a limit: a fast path that cannot have its memory falls back
// to the plain one, never to status 71.
TEST_F(EndToEnd, EveryAddressSpaceTheSingleThreadedRunFitsInIsEnough)
{
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << test::address_sanitizer_needs_address_space;
    // With a single processor the tool would take the plain path at each limit, and the test would
    // show nothing.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: the run has no thread to fall back from";
    sandbox::Setup base = example({"0.1", "1000", "5"});
    base.calibration = large_calibration();
    if (!base.launcher.empty())
        GTEST_SKIP() << "the address-space limit would hold the launcher " << base.launcher.front()
                     << " too, not the tool alone";
    const RunHere expected = run_here_on_one_thread(*base.calibration, 1000, 0.1F, 5);
    ASSERT_EQ(expected.log.size(), 2U);

    constexpr unsigned long mib = 1UL << 20;
    sandbox::Setup plain = base;
    // Confirms the upper end of the search before it starts, since the search itself never tries
    // its first `high`.
    plain.address_space_limit = 512 * mib;
    plain.processor_count = 1;
    ASSERT_EQ(sandbox::run(installed_veltrim, plain).exit_status, 0) << "512 MiB is not enough";
    const unsigned long least = least_plain_address_space(base, 0, 512 * mib, mib / 4);
    // A quarter of a mebibyte over the least is still a limit the plain run
    // certainly fits in; from there on, in steps that meet the threads'
    // blocks at every size.
    for (unsigned long limit = least + mib / 4; limit <= least + 48 * mib; limit += 3 * mib / 4) {
        SCOPED_TRACE(testing::Message() << "a limit of " << limit / 1024 << " KiB, "
                                        << (limit - least) / 1024 << " KiB above the plain run's");
        sandbox::Setup setup = base;
        setup.address_space_limit = limit;
        const sandbox::Outcome outcome = run(setup);
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(log_of(outcome), expected.log);
        EXPECT_TRUE(outcome.files.at(updated_cal_path).content == expected.update)
            << "the update files differ";
    }
}

// Calibration files whose tokens are too long to hold, each read in 64 MiB
// of address space in all.  Tokens without white space stream through the
// reader's buffer, and a value text of any length gives what strtod gives
// for all of it.
TEST_F(EndToEnd, TokensOfAnyLengthAreReadInLittleMemory)
{
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << test::address_sanitizer_needs_address_space;
    constexpr std::size_t hundred_mb = 100'000'000;
    std::string number = "0." + std::string(hundred_mb, '3');
    // One followed by a hundred million zeros, times ten to the power -99999999, is exactly 10. A
    // reader that dropped digits or missed the exponent would end up at a wildly different value.
    std::string huge_exponent =
        "1" + std::string(hundred_mb, '0') + "e-" + std::to_string(hundred_mb - 1);
    // strtod stops at the first x, so the value is -2.5, but the reader must still get through the
    // whole token to find the closing tag.
    std::string long_tail = "-2.5" + std::string(hundred_mb, 'x');
    struct Case {
        const char* name;
        std::string value_text;
    };
    const Case cases[] = {
        {"a 100 MB number", std::move(number)},
        {"a 100 MB number with its exponent", std::move(huge_exponent)},
        {"a 100 MB token with the tag at its end", std::move(long_tail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double whole = std::strtod(c.value_text.c_str(), nullptr);
        char element[96];
        // The value is first rounded to float, and nine significant digits are enough to bring
        // back that same float. The short element therefore stands for the long token in the run
        // of this process.
        std::snprintf(element, sizeof element, "<power_delta>%.9g</power_delta>\n",
                      static_cast<double>(static_cast<float>(whole)));
        const RunHere expected = run_here_on_one_thread(element, 32, 0.1F, 5);
        // No update is due for these tables, so the comparison rests on the logged sum alone.
        ASSERT_EQ(expected.log.size(), 1U) << "an update due for " << element;

        sandbox::Setup setup = example({"0.1", "32", "5"});
        setup.calibration = "<power_delta>" + c.value_text + "</power_delta>\n";
        // 64 MiB is 67108864 bytes, less than the hundred million characters of a token, so a tool
        // that held a token whole would run out of memory.
        setup.address_space_limit = 64UL << 20;
        if (!setup.launcher.empty())
            GTEST_SKIP() << "the address-space limit would hold the launcher "
                         << setup.launcher.front() << " too, not the tool alone";
        const sandbox::Outcome outcome = run(setup);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(log_of(outcome), expected.log);
    }
}

// A file zero-filled by a crash, as truncate(1) leaves it: one token of
// 4 GiB of NUL bytes, and no value in it.  Sparse, it reads in about a
// second; VELTRIM_E2E_ZERO_FILE_BYTES sets another size.
TEST_F(EndToEnd, AHugeFileWithoutWhiteSpaceIsReadInLittleMemory)
{
    if (test::built_with_address_sanitizer)
        GTEST_SKIP() << test::address_sanitizer_needs_address_space;
    const char* const size_text = std::getenv("VELTRIM_E2E_ZERO_FILE_BYTES");
    // The default is 4294967296 bytes, one more than 32 bits can count, so a size or offset kept
    // in 32 bits would go wrong. Text that is not a number gives a size of 0.
    const off_t size = size_text != nullptr ? std::strtoll(size_text, nullptr, 10) : off_t{4} << 30;
    sandbox::Setup setup = example({"0.1", "32", "5"});
    // The file must exist before the prepare step, because truncate changes the size of a file but
    // does not create one.
    setup.calibration = "";
    setup.prepare = [size] {
        if (::truncate(cal_file_path, size) != 0)
            _exit(124);
    };
    // The calibration path is left out of the observed files, so that its gigabytes are not read
    // back into the outcome.
    setup.observe = {updated_cal_path};
    setup.address_space_limit = 64UL << 20;
    if (!setup.launcher.empty())
        GTEST_SKIP() << "the address-space limit would hold the launcher " << setup.launcher.front()
                     << " too, not the tool alone";
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 0);
    // No value means no sum, so the log stays as empty as for a small file without values.
    EXPECT_EQ(log_of(outcome), std::vector<Logged>{});
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
}

// As an ordinary user, with the sandbox made by root.
class AsOrdinaryUser : public EndToEnd {
protected:
    // The two ids differ from each other and from root, so the owner of a file tells who made it.
    static constexpr uid_t tool_user = 4242;
    static constexpr uid_t other_user = 4343;

    void SetUp() override
    {
        EndToEnd::SetUp();
        // Skips only if the base set-up has not already skipped or failed. Root is needed both to
        // start the tool as another user and to give files away.
        if (!IsSkipped() && !HasFatalFailure() && ::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the tool as another user";
    }
};

TEST_F(AsOrdinaryUser, UpdateFileBecomesTheUsers)
{
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.user = tool_user;
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{example_sum, updating}));
    // The tool, running as this user, creates the file itself, so ownership follows without any
    // chown.
    EXPECT_EQ(outcome.files.at(updated_cal_path).owner, tool_user);
    EXPECT_EQ(outcome.files.at(updated_cal_path).content, example_update());
}

TEST_F(AsOrdinaryUser, AnotherUsersFileIsLeftAloneAndTheUpdateFails)
{
    sandbox::Setup setup = example({"0.1", "64", "5"});
    setup.user = tool_user;
    setup.prepare = [] {
        std::ofstream(updated_cal_path) << "theirs\n";
        // Giving a file to another user needs root, so the prepare step has to run before the
        // change to tool_user.
        planted(::chown(updated_cal_path, other_user, other_user));
    };
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 74);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{example_sum, updating, unable_to_update}));
    const FileState& update = outcome.files.at(updated_cal_path);
    // The other user's file keeps its content and its owner: the tool neither writes into it nor
    // replaces it, and reports failure after announcing the update.
    EXPECT_EQ(update.content, "theirs\n");
    EXPECT_EQ(update.owner, other_user);
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
}

// --- the executable itself ------------------------------------------------

// The printable runs of a binary, as strings(1) finds them.
std::vector<std::string> printable_runs(const std::string& bytes)
{
    std::vector<std::string> runs;
    std::string current;
    for (const char c : bytes) {
        // Printable means the ASCII range from space to tilde, tested by value, so the locale
        // plays no part.
        if (c >= ' ' && c <= '~') {
            current += c;
            continue;
        }
        // Four characters is also the default minimum of strings(1). Shorter runs are mostly
        // chance bytes of code and data.
        if (current.size() >= 4)
            runs.push_back(current);
        current.clear();
    }
    return runs;
}

// This needs no sandbox, since it only reads the binary, so it is a plain test that also runs
// where the sandboxed ones are skipped.
TEST(InstalledExecutable, CarriesItsBuildIdentification)
{
    const std::vector<std::string> runs = printable_runs(read_source_file(installed_veltrim));
    const auto holds = [&runs](const std::regex& pattern) {
        // regex_match needs the whole run to fit, so a longer string that merely contains the
        // pattern does not count.
        return std::any_of(runs.begin(), runs.end(),
                           [&pattern](const std::string& run) { return std::regex_match(run, pattern); });
    };
    EXPECT_TRUE(holds(std::regex("[A-Z]+-[0-9]+_[0-9]+_[0-9]+_[0-9]+-Build-[0-9]+")));
    EXPECT_TRUE(holds(std::regex("Final_Build")));
    EXPECT_TRUE(holds(std::regex(
        "veltrim BUILD INFO:  built [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} .+ "
        "[0-9]{4}  by .+  using .+ [0-9.]+ on .+")));
}

}  // namespace
}  // namespace veltrim
