// Where the installed veltrim-inspect writes its outputs (--output, --svg):
// into a FIFO, a terminal, a device or the pipe behind /dev/stdout as they
// are; never over the calibration file or the other output; and, when it
// fails, never at the cost of what the output held.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

using sandbox::FileState;
using Kind = sandbox::FileState::Kind;

using e2e::shell_quoted;
using e2e::launcher_prefix;
using e2e::example_calibration;
using e2e::put;
using e2e::read_source_file;
using e2e::test_name;

// Runs the installed veltrim-inspect and checks what its --output and --svg options leave behind.
// The first tests run it through the shell against a FIFO or terminal in a private directory, with
// a thread draining the other end. The others fill in a sandbox Setup, whose prepare step lays out
// the files, and judge the Outcome: exit status, both streams, observed files and the listing of
// /tmp. Status 1 is a success with an update due, 64 a refused command line and 74 a failed write.
// Where bytes matter, a run into a regular file gives the ones to expect.
constexpr char installed_inspect[] = VELTRIM_INSPECT_INSTALLED;

// A table of `count` values that calls for an update at 0.1 64 5.
std::string noisy_table(std::size_t count)
{
    // The fixed seed makes the same table on every run.
    std::mt19937 generator(31);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::string text = "<?xml version=\"1.0\"?>\n<calibration>\n";
    for (std::size_t i = 0; i < count; ++i) {
        char value[32];
        // Four decimals of noise with a deviation of 4 come to a handful of characters, well
        // inside the 32 bytes.
        std::snprintf(value, sizeof value, "%.4f", noise(generator));
        text.append("  <power_delta>").append(value).append("</power_delta>\n");
    }
    return text + "</calibration>\n";
}

// --- outside the sandbox: a FIFO and a terminal of the test's own ------------

// Reads a descriptor without blocking until told to stop and nothing is
// left, so that a tool that never opens the other end cannot hang the test.
class Drain {
public:
    // The thread starts reading here, before the constructor returns. The descriptor must be
    // non-blocking, or the read loop would wait in read and never see the stop.
    explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    // Covers a test that returns early: destroying a std::thread that is still joinable ends the
    // program.
    ~Drain() { finish(); }

    // Everything read, once the writer is known to be done.
    const std::string& finish()
    {
        // The join is what lets the caller read bytes_ without a lock. A second call, such as the
        // destructor's, finds nothing to join and changes nothing. The writer must be done first,
        // since bytes that come after the last pass are not read.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }

private:
    void run()
    {
        for (;;) {
            // Taken before the read, not after it: otherwise bytes written and a stop set between
            // the last read and the check would be lost.
            const bool last = stop_;
            // Without a writer, a FIFO polls as hung up at once: the sleep
            // keeps the wait from spinning.
            pollfd poll_fd{fd_, POLLIN, 0};
            // The 10 ms limit lets an idle wait end, so that a stop is noticed even when no byte
            // comes.
            if (::poll(&poll_fd, 1, 10) > 0 && (poll_fd.revents & POLLIN) == 0)
                ::usleep(2000);
            char buffer[4096];
            ssize_t n = 0;
            // Ends on 0, a FIFO without a writer, as well as on -1, nothing to read for now;
            // neither ends the thread, as a writer may still come.
            while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
                bytes_.append(buffer, static_cast<std::size_t>(n));
            // Read once more after the stop, for what came before it.
            if (last)
                return;
        }
    }

    // Borrowed: the test that opened it closes it, after finish().
    int fd_;
    // Set by the test's thread and read by the draining one, hence atomic.
    std::atomic<bool> stop_{false};
    std::string bytes_;
    // Declared last, because members are initialized in this order and the thread uses all the
    // others as soon as it starts.
    std::thread thread_;
};

class PrivateDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, as mkdtemp puts the chosen name in place of the X's.
        char pattern[] = "/tmp/inspect-outputs-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override
    {
        // gtest calls TearDown even when SetUp failed; the name is then still empty and there is
        // nothing to remove.
        if (!directory_.empty()) {
            EXPECT_EQ(std::system(("rm -rf " + shell_quoted(directory_)).c_str()), 0);
        }
    }

    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    // The exit status of veltrim-inspect on the example with `option FILE`,
    // standard output going to a file of the directory.
    int inspect(const std::string& option, const std::string& file) const
    {
        // Every path is quoted for the shell. Both streams go to files beside the output, so that
        // a test can show the errors and the report does not mix with the test's own text.
        const std::string command = launcher_prefix() + shell_quoted(installed_inspect) + " " +
                                    option + " " + shell_quoted(file) + " " +
                                    shell_quoted(std::string(VELTRIM_EXAMPLES_DIR) +
                                                 "/calibration.xml") +
                                    " 0.1 64 5 >" + shell_quoted(path("report")) + " 2>" +
                                    shell_quoted(path("errors"));
        const int status = std::system(command.c_str());
        // -1 can be no exit status, so a shell that did not end normally fails every comparison.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string directory_;
};

struct SpecialOutput {
    std::string name;
    std::string option;
    bool terminal;  // a pseudo-terminal; else a FIFO
};

void PrintTo(const SpecialOutput& c, std::ostream* out)
{
    *out << c.name;
}

class IntoASpecialFile : public PrivateDirectory,
                         public testing::WithParamInterface<SpecialOutput> {};

TEST_P(IntoASpecialFile, ReceivesTheBytesAndStaysWhatItWas)
{
    const SpecialOutput& c = GetParam();
    // The same option into a regular file comes first: its bytes are what the special file must
    // receive.
    ASSERT_EQ(inspect(c.option, path("regular")), 1);
    const std::string expected = read_source_file(path("regular"));
    ASSERT_NE(expected, "");

    std::string target;
    int reader = -1;
    int held_open = -1;
    if (c.terminal) {
        // O_NONBLOCK is for the Drain, which reads this side. O_NOCTTY keeps the terminal from
        // becoming the controlling one of the test.
        reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // The other side can be opened only after grantpt and unlockpt, so both come before the
        // open below.
        ASSERT_EQ(::grantpt(reader), 0);
        ASSERT_EQ(::unlockpt(reader), 0);
        target = ::ptsname(reader);
        // Held open, so that the terminal outlives the tool's close; raw, so
        // that the bytes arrive as they were written.
        held_open = ::open(target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held_open, 0);
        termios raw{};
        // Starts from the terminal's present settings, of which cfmakeraw changes only some. Left
        // as they were, they could turn each newline into a carriage return and a newline, and the
        // sizes would differ.
        ASSERT_EQ(::tcgetattr(held_open, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(held_open, TCSANOW, &raw), 0);
    } else {
        target = path("fifo");
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        // Opened without blocking, this succeeds although there is no writer yet. The tool then
        // finds a reader, so its own open does not wait.
        reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    struct stat before {};
    // lstat looks at the name itself, so a link put in its place would be seen as a link.
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);

    // Must be reading before the tool runs: a FIFO or terminal holds only so many bytes, and the
    // tool would block on a full one while inspect() waits for it to end.
    Drain drain(reader);
    const int status = inspect(c.option, target);
    // Called once the tool has exited, so no more bytes can come.
    const std::string received = drain.finish();
    EXPECT_EQ(status, 1) << read_source_file(path("errors"));
    EXPECT_EQ(read_source_file(path("errors")), "");
    EXPECT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE, so that a failure prints one sentence and not two whole
    // outputs.
    EXPECT_TRUE(received == expected) << "the bytes differ from those of a regular output";

    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    // A finished file renamed over the target would show as a regular file with another inode.
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the output was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the output was replaced";
    if (held_open >= 0) {
        EXPECT_EQ(::close(held_open), 0);
    }
    EXPECT_EQ(::close(reader), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, IntoASpecialFile,
    testing::Values(SpecialOutput{"update into a FIFO", "--output", false},
                    SpecialOutput{"picture into a FIFO", "--svg", false},
                    SpecialOutput{"update onto a terminal", "--output", true},
                    SpecialOutput{"picture onto a terminal", "--svg", true}),
    [](const testing::TestParamInfo<SpecialOutput>& param) {
        // gtest allows only letters, digits and underscores in these names, and the cases are
        // named with spaces.
        return test_name(param.param.name);
    });

// --- in the sandbox: its own /dev, /tmp and calibration path ----------------

class InSandbox : public testing::Test {
protected:
    void SetUp() override { e2e::require_sandbox(); }

    // Takes the setup by value: the paths added here stay out of the caller's copy, which can be
    // run again or varied.
    static sandbox::Outcome run(sandbox::Setup setup)
    {
        setup.list.emplace_back("/tmp");
        setup.observe.emplace_back(cal_file_path);
        sandbox::Outcome outcome = sandbox::run(installed_inspect, setup);
        // An EXPECT and not an ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(outcome.failure, "");
        EXPECT_TRUE(outcome.log.empty());
        return outcome;
    }
};

// /dev/stdout as the shell has it: a link to the descriptor, here the
// sandbox's pipe.
void link_dev_stdout()
{
    // /proc/self is looked up by whoever opens the link, so it leads to the tool's own standard
    // output. A failure is only printed here; the test's check of the link then fails.
    if (::symlink("/proc/self/fd/1", "/dev/stdout") != 0)
        std::perror("symlink /dev/stdout");
}

struct StdoutCase {
    std::string name;
    std::string option;
};

void PrintTo(const StdoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class IntoDevStdout : public InSandbox, public testing::WithParamInterface<StdoutCase> {};

TEST_P(IntoDevStdout, GoesDownThePipeAndLeavesTheLink)
{
    const StdoutCase& c = GetParam();
    // One run into a regular file gives both parts to expect: the output's bytes from the file and
    // the report from standard output.
    sandbox::Setup regular;
    regular.calibration = example_calibration();
    regular.arguments = {c.option, "/tmp/regular", cal_file_path, "0.1", "64", "5"};
    regular.observe = {"/tmp/regular"};
    const sandbox::Outcome reference = run(regular);
    ASSERT_EQ(reference.exit_status, 1);
    const std::string& output = reference.files.at("/tmp/regular").content;
    ASSERT_NE(output, "");

    sandbox::Setup setup;
    setup.calibration = example_calibration();
    setup.arguments = {c.option, "/dev/stdout", cal_file_path, "0.1", "64", "5"};
    setup.prepare = link_dev_stdout;
    setup.observe = {"/dev/stdout"};
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.standard_error, "");
    // The output first, then the report.
    EXPECT_TRUE(outcome.standard_output == output + reference.standard_output)
        << outcome.standard_output.size() << " bytes, not " << output.size() << " + "
        << reference.standard_output.size();
    const FileState& link = outcome.files.at("/dev/stdout");
    // The link is observed unfollowed, its content being its target; a file renamed over it would
    // be of another kind.
    EXPECT_EQ(link.kind, Kind::symlink);
    EXPECT_EQ(link.content, "/proc/self/fd/1");
    // Nothing was made in /tmp on the way, not even for a while and then forgotten.
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Outputs, IntoDevStdout,
                         testing::Values(StdoutCase{"update", "--output"},
                                         StdoutCase{"picture", "--svg"}),
                         [](const testing::TestParamInfo<StdoutCase>& param) {
                             return test_name(param.param.name);
                         });

// Nodes of /dev/null and /dev/full made in the sandbox's own /dev: nothing
// the tool does there can touch the machine's.  Device nodes need root.
class IntoDevices : public InSandbox {
protected:
    void SetUp() override
    {
        InSandbox::SetUp();
        // A skip in the base's SetUp returns only from that function, so it is asked for here
        // before a second one is added.
        if (!IsSkipped() && ::geteuid() != 0)
            GTEST_SKIP() << "making device nodes needs root";
    }

    // Runs as the prepare step, before the tool. The remount goes first and leaves MS_NODEV out of
    // its flags: on a mount that has it, the nodes could be made but not opened.
    static void make_devices()
    {
        // The sandbox mounts its /dev without devices.
        if (::mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_NOSUID, "mode=0755") != 0)
            std::perror("remounting /dev");
        // Linux knows these devices by number, not by name: major 1 with minor 3 is null, with
        // minor 7 full.
        if (::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
            ::mknod("/dev/full", S_IFCHR | 0666, ::makedev(1, 7)) != 0)
            std::perror("mknod");
    }
};

TEST_F(IntoDevices, DevNullTakesTheUpdateAndDevFullFailsIt)
{
    struct DeviceCase {
        std::string option;
        std::string device;
        int status;
        std::string standard_error;
    };
    // /dev/null takes every write, so the status stays 1. /dev/full refuses each with "No space
    // left on device", which must come through as status 74 and one line naming the device.
    const DeviceCase cases[] = {
        {"--output", "/dev/null", 1, ""},
        {"--svg", "/dev/null", 1, ""},
        {"--output", "/dev/full", 74,
         "veltrim-inspect: cannot write /dev/full: No space left on device\n"},
        {"--svg", "/dev/full", 74,
         "veltrim-inspect: cannot write /dev/full: No space left on device\n"},
    };
    for (const DeviceCase& c : cases) {
        sandbox::Setup setup;
        setup.calibration = example_calibration();
        setup.arguments = {c.option, c.device, cal_file_path, "0.1", "64", "5"};
        setup.prepare = make_devices;
        setup.observe = {c.device};
        const sandbox::Outcome outcome = run(setup);
        EXPECT_EQ(outcome.exit_status, c.status) << c.option << " " << c.device;
        EXPECT_EQ(outcome.standard_error, c.standard_error) << c.option << " " << c.device;
        // Asked of the failing rows too: an output that cannot be written does not cost the
        // report.
        EXPECT_NE(outcome.standard_output, "") << "the report stands";
        // Still the device, not a file renamed over it.
        EXPECT_EQ(outcome.files.at(c.device).kind, Kind::other) << c.option << " " << c.device;
        EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{});
    }
}

// --- outputs that would overwrite the table or each other --------------------

// Beside the table: /tmp is another file system.
constexpr char hard_link[] = "/opt/norvane/brennik/calibration/hard.xml";

struct RefusedCase {
    std::string name;
    std::vector<std::string> options;   // before the calibration file
    std::function<void()> prepare;      // lays out /tmp
    std::string reason;                 // a regular expression
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedOutput : public InSandbox, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOutput, IsRefusedBeforeAnythingIsWritten)
{
    const RefusedCase& c = GetParam();
    sandbox::Setup setup;
    setup.calibration = example_calibration();
    setup.arguments = c.options;
    setup.arguments.insert(setup.arguments.end(), {cal_file_path, "0.1", "64", "5"});
    setup.prepare = [&c] {
        // Rows that need no files give nullptr, which makes an empty std::function; calling one
        // throws.
        if (c.prepare)
            c.prepare();
    };
    // The same four names are observed in every row, including those the row does not make, so
    // that a file newly made under one of them is noticed.
    for (const char* name : {"/tmp/x", hard_link, "/tmp/soft", "/tmp/target"})
        setup.observe.emplace_back(name);

    // What /tmp holds when nothing is run, to hold the refused run to.
    sandbox::Setup untouched = setup;
    // The copy keeps the prepare step and the observed names, so both runs start from the same
    // files, but --help gives the tool no output to write.
    untouched.arguments = {"--help"};
    const sandbox::Outcome expected = run(untouched);

    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 64);
    // regex_match must cover the whole text, and `.` does not match a newline, so standard error
    // holds exactly one line.
    EXPECT_TRUE(std::regex_match(outcome.standard_error,
                                 std::regex("veltrim-inspect: " + c.reason + "\n")))
        << outcome.standard_error;
    EXPECT_EQ(outcome.standard_output, "");
    const FileState& table = outcome.files.at(cal_file_path);
    EXPECT_EQ(table.kind, Kind::regular);
    EXPECT_TRUE(table.content == example_calibration()) << "the calibration file changed";
    EXPECT_EQ(outcome.listings.at("/tmp"), expected.listings.at("/tmp"));
    // Kind and content together catch both ways to break a link: replacing it by a file and
    // writing through it to its target.
    for (const auto& [name, state] : expected.files) {
        const FileState& now = outcome.files.at(name);
        EXPECT_EQ(now.kind, state.kind) << name;
        EXPECT_EQ(now.content, state.content) << name;
    }
}

void hard_link_to_the_table()
{
    if (::link(cal_file_path, hard_link) != 0)
        std::perror("link");
}

void soft_link_to_the_table()
{
    if (::symlink(cal_file_path, "/tmp/soft") != 0)
        std::perror("symlink");
}

void x_holds_something()
{
    if (!put("/tmp/x", "what x held\n"))
        std::perror("/tmp/x");
}

void soft_link_to_a_file()
{
    if (!put("/tmp/target", "what the target held\n"))
        std::perror("/tmp/target");
    if (::symlink("/tmp/target", "/tmp/soft") != 0)
        std::perror("symlink");
}

// Puts a backslash before each dot and slash, `$&` being the matched character, so that "a.xml"
// becomes "a\.xml" and its dot matches only a dot.
const std::string table_pattern = std::regex_replace(cal_file_path, std::regex(R"([./])"), R"(\$&)");

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusedOutput,
    testing::Values(
        RefusedCase{"update over the table", {"--output", cal_file_path}, nullptr,
                    "--output " + table_pattern + " is the calibration file: .*"},
        RefusedCase{"picture over the table", {"--svg", cal_file_path}, nullptr,
                    "--svg " + table_pattern + " is the calibration file: .*"},
        RefusedCase{"update over the table by another name",
                    {"--output", "/opt/norvane/brennik/../brennik/calibration/./calibration.xml"},
                    nullptr, "--output .* is the calibration file: .*"},
        RefusedCase{"update over a hard link to the table", {"--output", hard_link},
                    hard_link_to_the_table, "--output .*/hard\\.xml is the calibration file: .*"},
        RefusedCase{"picture over a symbolic link to the table", {"--svg", "/tmp/soft"},
                    soft_link_to_the_table, "--svg /tmp/soft is the calibration file: .*"},
        RefusedCase{"both outputs one new name", {"--svg", "/tmp/x", "--output", "/tmp/x"},
                    nullptr, "--output and --svg name the same file, /tmp/x: .*"},
        RefusedCase{"both outputs one new name, spelt two ways",
                    {"--svg", "/tmp/../tmp/x", "--output", "/tmp/x"}, nullptr,
                    "--output and --svg name the same file, /tmp/x: .*"},
        RefusedCase{"both outputs one existing file", {"--svg", "/tmp/x", "--output", "/tmp/x"},
                    x_holds_something, "--output and --svg name the same file, /tmp/x: .*"},
        RefusedCase{"update over a symbolic link to a file", {"--output", "/tmp/soft"},
                    soft_link_to_a_file,
                    "--output /tmp/soft is a symbolic link to a regular file: .*"}),
    [](const testing::TestParamInfo<RefusedCase>& param) {
        return test_name(param.param.name);
    });

// --- outputs that fail keep what they held ------------------------------------

struct FailedCase {
    std::string name;
    std::string option;
    std::string calibration;
    std::size_t tmp_size;  // bytes; 0: tmpfs's default
    // Compared whole, unlike the patterns of the refused cases.
    std::string standard_error;
};

void PrintTo(const FailedCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedOutput : public InSandbox, public testing::WithParamInterface<FailedCase> {};

constexpr char prior_content[] = "what the output held before\n";

TEST_P(FailedOutput, KeepsWhatTheOutputHeld)
{
    const FailedCase& c = GetParam();
    sandbox::Setup setup;
    setup.calibration = c.calibration;
    // The update on the small file system has a line for each of 4000 values. At 30 bytes or more
    // a line that is over 100000 bytes, against the 16384 there are, while the short prior content
    // fits.
    setup.tmp_size = c.tmp_size;
    setup.arguments = {c.option, "/tmp/out", cal_file_path, "0.1", "32", "1"};
    // Lays down the old content first, so that there is something to lose.
    setup.prepare = [] {
        if (!put("/tmp/out", prior_content))
            std::perror("/tmp/out");
    };
    setup.observe = {"/tmp/out"};
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 74);
    EXPECT_EQ(outcome.standard_error, c.standard_error);
    const FileState& out = outcome.files.at("/tmp/out");
    EXPECT_EQ(out.kind, Kind::regular);
    // The old bytes must be whole: an output emptied or partly written before the failure would
    // differ here.
    EXPECT_EQ(out.content, prior_content);
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"out"})
        << "a staged copy was left";
}

std::string crowded_table()
{
    // 3 values and 32 taps leave 16 to spare; 30 mentions more are too many.
    std::string text = "<power_delta>100</power_delta>\n<power_delta>-100</power_delta>\n"
                       "<power_delta>100</power_delta>\n";
    // With these the table has 33 lines to replace, and 3 values read plus 16 to spare serve only
    // 19 of them.
    for (int i = 0; i < 30; ++i)
        text += "<!-- power_delta -->\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailedOutput,
    testing::Values(
        FailedCase{"update veltrims writer fails on", "--output", crowded_table(), 0,
                   "veltrim-inspect: cannot write /tmp/out: veltrim's writer fails on this table "
                   "(see the log)\n"},
        FailedCase{"update on a full file system", "--output", noisy_table(4000), 16384,
                   "veltrim-inspect: cannot write /tmp/out: No space left on device\n"},
        FailedCase{"picture on a full file system", "--svg", noisy_table(4000), 16384,
                   "veltrim-inspect: cannot write /tmp/out: No space left on device\n"}),
    [](const testing::TestParamInfo<FailedCase>& param) {
        return test_name(param.param.name);
    });

// --- names in the text report ---------------------------------------------------

TEST_F(InSandbox, ANameWithControlCharactersIsEscapedInTheReport)
{
    // Static, so that the lambda below can use it without capturing it. It holds a newline, a tab,
    // an escape character that starts a terminal's clear-screen sequence, and a backslash.
    static const std::string name = "/tmp/two\nlines\t\x1b[2J\\.xml";
    sandbox::Setup setup;
    // No calibration is set: the table exists only under the odd name, written by the prepare
    // step.
    setup.arguments = {name, "0.1", "64", "5"};
    // Read before the sandbox's own /tmp hides a tree that may lie in /tmp.
    const std::string& table = example_calibration();
    setup.prepare = [&table] {
        if (!put(name.c_str(), table.c_str()))
            std::perror("the table under its odd name");
    };
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.exit_status, 1) << outcome.standard_error;
    // rfind from position 0 can match only at the start, so this checks how the report begins. The
    // newline in the name must show as a backslash and an n, keeping the name on one line, and the
    // backslash is doubled, so that it cannot be taken for the start of an escape.
    EXPECT_EQ(outcome.standard_output.rfind("file:             /tmp/two\\nlines\\t\\x1B[2J\\\\.xml\n"
                                            "values read:      120\n",
                                            0),
              0U)
        << outcome.standard_output;
}

}  // namespace
}  // namespace veltrim
