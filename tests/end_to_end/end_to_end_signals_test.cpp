// The installed veltrim, stopped by a signal while it writes the update: it
// must leave no staged file in /tmp, leave the previous update file as it
// was, and end by that same signal so that its caller sees it.  Every signal
// that ends a process by default counts, SIGKILL included: the staged copy
// has no name while it is written.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

using e2e::put;

using Kind = sandbox::FileState::Kind;

const char* const installed_veltrim = e2e::veltrim_under_test();
constexpr char previous_update[] = "<calibration>\n <power_delta>0.00</power_delta>\n</calibration>\n";
constexpr char staged_prefix[] = ".calibration.xml.";
// Left by the watcher where the tool never writes, once it has signalled.
// The tool's log goes to the watcher, which keeps it waiting: the sandbox
// sees none of it.
constexpr char signalled_marker[] = "/opt/norvane/brennik/calibration/signalled";

// Enough values that the copy takes a while even in the fastest build, all
// far from their neighbours, so that the update is due.
std::string large_table()
{
    std::string table = "<?xml version=\"1.0\"?>\n<calibration>\n";
    for (int i = 0; i < 400000; ++i)
        table += i % 2 == 0 ? "  <power_delta>1.5</power_delta>\n" : "  <power_delta>-1.5</power_delta>\n";
    table += "</calibration>\n";
    return table;
}

// Whether an open file's link in /proc/<pid>/fd names a staged copy in
// /tmp: one under a staged name, or one without a name, which tmpfs shows
// as "/tmp/#<inode> (deleted)".
bool is_staged_copy(const std::string& target)
{
    const std::string named = std::string("/tmp/") + staged_prefix;
    constexpr std::string_view deleted = " (deleted)";
    return target.rfind(named, 0) == 0 ||
           (target.rfind("/tmp/#", 0) == 0 && target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0);
}

// The parent of process `pid`, from the field after its state in
// /proc/<pid>/stat; -1 when it cannot be read.
long parent_of(const std::string& pid)
{
    const std::string path = "/proc/" + pid + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char stat[1024];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    stat[n] = '\0';
    // The command name in parentheses may hold anything; the last ')' ends it.
    const char* after_name = std::strrchr(stat, ')');
    if (after_name == nullptr || std::strlen(after_name) < 5)
        return -1;
    return std::strtol(after_name + 4, nullptr, 10);
}

// The staged copy that process `pid` holds open, as its link reads, or
// nothing.
std::optional<std::string> staged_copy_of(const std::string& pid)
{
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* fd_directory = ::opendir(fds.c_str());
    if (fd_directory == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* fd = ::readdir(fd_directory)) {
        char target[4096];
        const std::string link = fds + "/" + fd->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && is_staged_copy(std::string(target, static_cast<std::size_t>(n))))
            found = std::string(target, static_cast<std::size_t>(n));
    }
    ::closedir(fd_directory);
    return found;
}

// The first child of `parent` other than us: the tool, once it is started.
// Only our own tool: other sandboxes may be at the same work, with the same
// paths.
pid_t child_of(pid_t parent)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t child = -1;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == ::getpid())
            continue;
        if (parent_of(entry->d_name) == parent) {
            child = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(proc);
    return child;
}

// Takes over /dev/log with a socket whose queue is full but for one
// datagram, so that the tool's second log line, "Updating Cal File", which
// it sends once the staged copy is made, waits until it is read: the tool
// holds its staged copy open for as long as we like, whatever the machine's
// load.  Returns the socket; -1 when it cannot be made.
int log_socket_that_holds_the_tool()
{
    if (::unlink("/dev/log") != 0 && errno != ENOENT)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (log < 0 || filler < 0 ||
        ::bind(log, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0666) != 0 ||
        ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    while (::send(filler, "x", 1, 0) == 1) {
    }
    char byte = 0;
    const bool room_for_one = errno == EAGAIN && ::recv(log, &byte, 1, 0) == 1;
    ::close(filler);
    return room_for_one ? log : -1;
}

// Holds the tool, in a process of its own, once it has made its staged
// copy, and sends it `signal_number`, leaving what the copy's link read in
// the marker.  Returns once the tool can be started.  Gives up when the
// sandbox is gone or after a while.
void start_watcher(int signal_number)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        ::_exit(3);
    const pid_t sandbox_pid = ::getpid();
    if (::fork() != 0) {
        ::close(ready[1]);
        char byte = 0;
        const bool held = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!held)
            ::_exit(3);
        return;
    }
    const int log = log_socket_that_holds_the_tool();
    if (log < 0 || ::write(ready[1], "x", 1) != 1)
        ::_exit(1);
    // The sandbox's report pipe must not wait for us; the log socket stays.
    ::close_range(3, static_cast<unsigned>(log) - 1, 0);
    ::close_range(static_cast<unsigned>(log) + 1, ~0U, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    pid_t tool = -1;
    while (::getppid() == sandbox_pid && std::chrono::steady_clock::now() < give_up) {
        if (tool <= 0)
            tool = child_of(sandbox_pid);
        const std::optional<std::string> copy =
            tool > 0 ? staged_copy_of(std::to_string(tool)) : std::nullopt;
        if (copy && ::kill(tool, signal_number) == 0) {
            put(signalled_marker, copy->c_str());
            ::_exit(0);
        }
        ::usleep(200);
    }
    ::_exit(1);
}

class EndToEndSignals : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        e2e::require_sandbox();
    }

    // A run of the large table over a previous update, with `before_tool`
    // done inside the sandbox first.
    static sandbox::Outcome run(const std::function<void()>& before_tool)
    {
        static const std::string table = large_table();
        sandbox::Setup setup;
        setup.arguments = {"0.1", "64", "5"};
        setup.calibration = table;
        setup.observe = {updated_cal_path, cal_file_path, signalled_marker};
        setup.list = {"/tmp"};
        setup.prepare = [&before_tool] {
            // SIGXFSZ dumps core by default, into the working directory.
            const rlimit no_core = {0, 0};
            if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || !put(updated_cal_path, previous_update))
                ::_exit(3);
            before_tool();
        };
        sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.files.at(cal_file_path).content, table);
        return outcome;
    }

    // Nothing of the interrupted update is left, and the previous one stands.
    static void expect_nothing_left(const sandbox::Outcome& outcome)
    {
        EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
        const sandbox::FileState& update = outcome.files.at(updated_cal_path);
        EXPECT_EQ(update.kind, Kind::regular);
        EXPECT_EQ(update.content, previous_update);
    }
};

TEST_P(EndToEndSignals, SignalMidCopyRemovesTheStagedFileAndEndsByThatSignal)
{
    const int signal_number = GetParam();
    const sandbox::Outcome outcome = run([signal_number] { start_watcher(signal_number); });
    const sandbox::FileState& marker = outcome.files.at(signalled_marker);
    ASSERT_EQ(marker.kind, Kind::regular) << "the staged file was never seen; exit status "
                                          << outcome.exit_status;
    EXPECT_TRUE(is_staged_copy(marker.content)) << marker.content;
    EXPECT_EQ(outcome.exit_status, -1);
    EXPECT_EQ(outcome.signal, signal_number) << strsignal(outcome.signal);
    expect_nothing_left(outcome);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndToEndSignals,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ, SIGKILL,
                                         SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM),
                         [](const testing::TestParamInfo<int>& param) {
                             return std::string(sigabbrev_np(param.param));
                         });

TEST_F(EndToEndSignals, FileSizeLimitEndsTheRunBySigxfszAndLeavesNothing)
{
    // The kernel itself sends SIGXFSZ when a write crosses the limit.
    const sandbox::Outcome outcome = run([] {
        const rlimit file_size = {1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0)
            ::_exit(3);
    });
    EXPECT_EQ(outcome.exit_status, -1);
    EXPECT_EQ(outcome.signal, SIGXFSZ) << strsignal(outcome.signal);
    expect_nothing_left(outcome);
}

}  // namespace
}  // namespace veltrim
