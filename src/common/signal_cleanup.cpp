#include "common/signal_cleanup.hpp"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace veltrim {
namespace {

constexpr std::array<int, 5> cleanup_signals = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ};

// What the handler reads is written only while the signals are blocked.
std::array<char, 4096> armed_path{};
volatile sig_atomic_t armed = 0;
std::array<struct sigaction, cleanup_signals.size()> previous_actions{};
std::array<bool, cleanup_signals.size()> installed{};

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : cleanup_signals)
        sigaddset(&set, signal_number);
    return set;
}

// Only async-signal-safe calls: unlink, sigaction, sigprocmask, raise.
extern "C" void remove_and_reraise(int signal_number)
{
    if (armed != 0)
        ::unlink(armed_path.data());
    armed = 0;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, signal_number);
    ::raise(signal_number);
    // Pending and no longer blocked, it ends the process here.
    ::sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
}

void restore_previous_actions()
{
    for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
        if (installed[i])
            ::sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
        installed[i] = false;
    }
}

}  // namespace

CleanupSignalsBlocked::CleanupSignalsBlocked()
{
    const sigset_t set = cleanup_set();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

CleanupSignalsBlocked::~CleanupSignalsBlocked()
{
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool arm_signal_cleanup(const char* path)
{
    const std::size_t length = std::strlen(path);
    if (armed != 0 || length >= armed_path.size())
        return false;
    std::memcpy(armed_path.data(), path, length + 1);

    struct sigaction cleanup {};
    cleanup.sa_handler = remove_and_reraise;
    // One cleanup signal at a time: a second cannot cut into the first.
    cleanup.sa_mask = cleanup_set();
    cleanup.sa_flags = 0;
    for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
        if (::sigaction(cleanup_signals[i], nullptr, &previous_actions[i]) != 0) {
            restore_previous_actions();
            return false;
        }
        // Whoever started us ignoring it (nohup, a shell's trap '' PIPE)
        // meant the run to go on.
        if (previous_actions[i].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(cleanup_signals[i], &cleanup, nullptr) != 0) {
            restore_previous_actions();
            return false;
        }
        installed[i] = true;
    }
    armed = 1;
    return true;
}

void disarm_signal_cleanup()
{
    armed = 0;
    restore_previous_actions();
}

}  // namespace veltrim
