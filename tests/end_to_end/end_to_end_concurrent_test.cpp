// The installed veltrim, run while other runs are at work: runs take turns,
// each holding the lock on the update file's directory for the whole of its
// run, so the update file is always the outcome of the last run to end.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

using e2e::put;

using e2e::Logged;
using Kind = sandbox::FileState::Kind;

const char* const installed_veltrim = e2e::veltrim_under_test();
// Left by the lock holder where the tool never writes, once it has seen the
// tool wait for the lock.
constexpr char waited_marker[] = "/opt/norvane/brennik/calibration/waited";
constexpr char statuses_path[] = "/dev/launcher/statuses";
const Logged waiting{LOG_INFO, "Waiting for the lock on /tmp"};
const Logged updating{LOG_INFO, "Updating Cal File"};
const Logged unable{LOG_ERR, "Unable to update cal file"};

// Values far from their neighbours, so that an update is due, on lines as
// long as the lines that replace them, so that the copy is as large as the
// table.
std::string alternating_table(int lines)
{
    std::string table;
    for (int i = 0; i < lines; ++i)
        table += i % 2 == 0 ? " <power_delta>1.50</power_delta>\n"
                            : " <power_delta>-1.5</power_delta>\n";
    return table;
}

// Whether /proc/locks shows a process blocked on an flock(2) of the file
// `status` describes: a line "N: -> FLOCK ... <major>:<minor>:<inode> ...".
bool someone_waits_for(const struct stat& status)
{
    char key[64];
    std::snprintf(key, sizeof key, " %02x:%02x:%lu ", ::major(status.st_dev),
                  ::minor(status.st_dev), static_cast<unsigned long>(status.st_ino));
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string locks;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        locks.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t start = 0;
    while (start < locks.size()) {
        std::size_t end = locks.find('\n', start);
        if (end == std::string::npos)
            end = locks.size();
        const std::string line = locks.substr(start, end - start) + " ";
        if (line.find(" -> FLOCK") != std::string::npos && line.find(key) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// Takes the lock on /tmp in a process of its own and returns once it is
// held; that process lets it go as soon as someone waits for it, leaving
// the marker, or gives up when the sandbox is gone or after a while.
void hold_the_lock_until_someone_waits()
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        ::_exit(3);
    const pid_t sandbox_pid = ::getpid();
    if (::fork() == 0) {
        const int tmp = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat status {};
        if (tmp < 0 || ::fstat(tmp, &status) != 0 || ::flock(tmp, LOCK_EX) != 0)
            ::_exit(1);
        if (::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        // The sandbox's report pipe must not wait for us; the lock stays.
        ::close_range(3, static_cast<unsigned>(tmp) - 1, 0);
        ::close_range(static_cast<unsigned>(tmp) + 1, ~0U, 0);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        while (::getppid() == sandbox_pid && std::chrono::steady_clock::now() < give_up) {
            if (someone_waits_for(status)) {
                put(waited_marker, "waited");
                ::_exit(0);
            }
            ::usleep(500);
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!held)
        ::_exit(3);
}

class EndToEndConcurrent : public testing::Test {
protected:
    void SetUp() override { e2e::require_sandbox(); }

    static sandbox::Setup table_run(const std::string& table)
    {
        sandbox::Setup setup;
        setup.arguments = {"0.1", "64", "5"};
        setup.calibration = table;
        setup.observe = {updated_cal_path, waited_marker, statuses_path};
        setup.list = {"/tmp"};
        return setup;
    }

    static sandbox::Outcome run(const sandbox::Setup& setup)
    {
        sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
        EXPECT_EQ(outcome.failure, "");
        return outcome;
    }
};

TEST_F(EndToEndConcurrent, RunWaitsForTheLockOnTheUpdateFilesDirectory)
{
    const std::string table = alternating_table(400);
    const sandbox::Outcome alone = run(table_run(table));
    ASSERT_EQ(alone.exit_status, 0);
    const std::string& complete = alone.files.at(updated_cal_path).content;
    ASSERT_FALSE(complete.empty());

    sandbox::Setup setup = table_run(table);
    setup.prepare = hold_the_lock_until_someone_waits;
    const sandbox::Outcome outcome = run(setup);
    EXPECT_EQ(outcome.files.at(waited_marker).kind, Kind::regular)
        << "the tool never waited for the lock; exit status " << outcome.exit_status;
    EXPECT_EQ(outcome.exit_status, 0);
    const std::vector<Logged> log = e2e::log_of(outcome);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), waiting);
    EXPECT_EQ(log, (std::vector<Logged>{waiting, e2e::log_of(alone).at(0), updating}));
    EXPECT_EQ(outcome.files.at(updated_cal_path).content, complete);
}

TEST_F(EndToEndConcurrent, RunsAtOnceTakeTurnsAndTheLastToEndLeavesTheFile)
{
    // /tmp holds one copy and half of another: each run that finds the
    // copy of the one before it runs out of space and empties the file,
    // and the next then has room again.  Taking turns, the runs succeed
    // and fail by turns.
    const std::string table = alternating_table(8000);
    const sandbox::Outcome alone = run(table_run(table));
    ASSERT_EQ(alone.exit_status, 0);
    const std::string complete = alone.files.at(updated_cal_path).content;
    ASSERT_GT(complete.size(), 200000U);

    constexpr int runs = 8;
    sandbox::Setup setup = table_run(table);
    setup.tmp_size = complete.size() + complete.size() / 2;
    const std::vector<std::string> inner = setup.launcher;
    const std::string start_at_once =
        "n=$1; shift; i=0; while [ $i -lt $n ]; do "
        "( \"$@\"; echo $? >> /dev/launcher/statuses ) & i=$((i+1)); done; wait";
    setup.launcher = {"sh", "-c", start_at_once, "sh", std::to_string(runs)};
    setup.launcher.insert(setup.launcher.end(), inner.begin(), inner.end());
    // The shell gives the runs it starts in the background /dev/null as
    // their standard input; the sandbox's /dev has none, and an empty file
    // reads the same.
    setup.prepare = [] {
        if (!put("/dev/null", ""))
            ::_exit(3);
    };
    const sandbox::Outcome outcome = run(setup);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;

    // Every run's lines stand together, in the order the runs took the
    // lock; only the waiting notes of runs still queued may come between.
    const Logged sum = e2e::log_of(alone).at(0);
    std::vector<bool> succeeded;
    const std::vector<Logged> log = e2e::log_of(outcome);
    std::vector<Logged> turns;
    for (const Logged& line : log)
        if (line != waiting)
            turns.push_back(line);
    for (std::size_t i = 0; i < turns.size();) {
        ASSERT_EQ(turns[i], sum) << "line " << i;
        ASSERT_LT(i + 1, turns.size());
        ASSERT_EQ(turns[i + 1], updating) << "line " << i + 1;
        const bool failed = i + 2 < turns.size() && turns[i + 2] == unable;
        succeeded.push_back(!failed);
        i += failed ? 3 : 2;
    }
    ASSERT_EQ(succeeded.size(), static_cast<std::size_t>(runs));

    // The statuses the runs ended with, one a line, in the order they ended.
    std::vector<std::string> statuses;
    std::istringstream lines(outcome.files.at(statuses_path).content);
    for (std::string status; std::getline(lines, status);)
        statuses.push_back(status);
    const auto successes =
        static_cast<std::size_t>(std::count(succeeded.begin(), succeeded.end(), true));
    EXPECT_EQ(statuses.size(), static_cast<std::size_t>(runs));
    EXPECT_EQ(static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), "0")),
              successes);
    EXPECT_EQ(static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), "74")),
              static_cast<std::size_t>(runs) - successes);

    for (std::size_t i = 0; i < succeeded.size(); ++i)
        EXPECT_EQ(succeeded[i], i % 2 == 0) << "run " << i << " in the order they took turns";

    // The file is the outcome of the last run: its complete copy, or empty.
    const sandbox::FileState& update = outcome.files.at(updated_cal_path);
    EXPECT_EQ(update.kind, Kind::regular);
    EXPECT_EQ(update.content, succeeded.back() ? complete : std::string());
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
}

}  // namespace
}  // namespace veltrim
