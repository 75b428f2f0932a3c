#include "staging/signal_cleanup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "staging/staged_file.hpp"
#include "support/failing_system_calls.hpp"
#include "support/temp_dir.hpp"

namespace veltrim {
namespace {

// How a child process ended.
struct Ending {
    int exit_status = -1;
    int signal = 0;
};

// Runs `body` in a child process; what it returns is its exit status.
Ending in_child(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // SIGXFSZ dumps core by default; not into the build tree.
        const rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::_exit(body());
    }
    Ending ending;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return ending;
    if (WIFEXITED(status))
        ending.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

// The handlers matter where the staged file has a name: under one where the
// file system makes no unnamed files.
// The exit status of a child that could not send itself the signal.
constexpr int signal_not_here = 77;

class SignalCleanup : public testing::TestWithParam<int> {
protected:
    const test::NoUnnamedFiles no_unnamed_;
    test::TempDir directory_;
    const std::string target_ = directory_.path("update.xml");
};

TEST_P(SignalCleanup, RemovesTheStagedFileAndEndsByTheSameSignal)
{
    const int signal_number = GetParam();
    test::write_file(target_, "previous");
    const Ending ending = in_child([&] {
        StagedFile staged(target_.c_str());
        if (!staged.is_open() || !staged.write("partial", 7))
            return 1;
        // An emulator may keep the last real-time signals for itself: none
        // of them can then reach the process, and nothing is left to test.
        if (::raise(signal_number) != 0)
            return signal_not_here;
        return 2;
    });
    if (ending.exit_status == signal_not_here)
        GTEST_SKIP() << "no signal " << signal_number << " can be sent here";
    EXPECT_EQ(ending.exit_status, -1);
    EXPECT_EQ(ending.signal, signal_number) << strsignal(ending.signal);
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"update.xml"});
    EXPECT_EQ(test::read_file(target_), "previous");
}

// Every signal whose default action ends the process, from signal(7), but
// SIGKILL, which no handler sees.
std::vector<int> deadly_signals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                                SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                SIGPROF, SIGPOLL,   SIGPWR,  SIGSYS};
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        signals.push_back(number);
    return signals;
}

std::string signal_name(const testing::TestParamInfo<int>& param)
{
    const char* name = sigabbrev_np(param.param);
    return name != nullptr ? std::string(name) : "RT" + std::to_string(param.param);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCleanup, testing::ValuesIn(deadly_signals()), signal_name);

TEST(SignalCleanupSet, IsEverySignalThatEndsAProcess)
{
    std::size_t count = 0;
    const int* numbers = cleanup_signal_numbers(count);
    std::vector<int> handled(numbers, numbers + count);
    std::vector<int> expected = deadly_signals();
    std::sort(handled.begin(), handled.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(handled, expected);
}

TEST_F(SignalCleanup, IgnoredSignalStaysIgnored)
{
    const Ending ending = in_child([&] {
        std::signal(SIGHUP, SIG_IGN);
        StagedFile staged(target_.c_str());
        if (!staged.is_open() || !staged.write("whole", 5))
            return 1;
        ::raise(SIGHUP);
        return staged.commit() ? 0 : 3;
    });
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_EQ(test::read_file(target_), "whole");
}

TEST_F(SignalCleanup, CommittedFileIsNotRemovedAndTheOldHandlersAreBack)
{
    const Ending ending = in_child([&] {
        static volatile sig_atomic_t seen = 0;
        std::signal(SIGTERM, [](int) { seen = 1; });
        {
            StagedFile staged(target_.c_str());
            if (!staged.is_open() || !staged.write("whole", 5) || !staged.commit())
                return 1;
        }
        ::raise(SIGTERM);
        return seen == 1 ? 0 : 4;
    });
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.exit_status, 0);
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"update.xml"});
    EXPECT_EQ(test::read_file(target_), "whole");
}

TEST_F(SignalCleanup, SignalWhileBlockedArrivesOnceTheFileIsGone)
{
    const Ending ending = in_child([&] {
        StagedFile staged(target_.c_str());
        if (!staged.is_open())
            return 1;
        {
            const CleanupSignalsBlocked blocked;
            ::raise(SIGINT);
            staged.abandon();
        }
        return 2;
    });
    EXPECT_EQ(ending.signal, SIGINT);
    // abandon() made the update file empty before the signal came through.
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"update.xml"});
    EXPECT_EQ(test::read_file(target_), "");
}

TEST(SignalCleanupArming, OneFileAtATime)
{
    const CleanupSignalsBlocked blocked;
    ASSERT_TRUE(arm_signal_cleanup("/nonexistent/first"));
    EXPECT_FALSE(arm_signal_cleanup("/nonexistent/second"));
    disarm_signal_cleanup();
    const std::string too_long(5000, 'x');
    EXPECT_FALSE(arm_signal_cleanup(too_long.c_str()));
    ASSERT_TRUE(arm_signal_cleanup("/nonexistent/third"));
    disarm_signal_cleanup();
}

}  // namespace
}  // namespace veltrim
