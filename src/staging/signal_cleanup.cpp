#include "staging/signal_cleanup.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace veltrim {
namespace {

// Every signal whose default action ends the process, by signal(7), but
// SIGKILL: "Term" (SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
// SIGUSR2, SIGPOLL, SIGPROF, SIGVTALRM, SIGSTKFLT, SIGPWR and the real-time
// signals) and "Core" (SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
// SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS).  The real-time ones are numbered only
// at run time, since the C library keeps some for itself.
constexpr int fixed_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL,
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGSYS,
};

constexpr std::size_t max_signals = 65;

struct CleanupSignals {
    std::array<int, max_signals> numbers{};
    std::size_t count = 0;
    sigset_t set{};
};

CleanupSignals list_cleanup_signals()
{
    CleanupSignals signals;
    sigemptyset(&signals.set);
    auto add = [&signals](int signal_number) {
        if (signals.count < signals.numbers.size() && signal_number > 0 &&
            signal_number < static_cast<int>(max_signals) &&
            sigismember(&signals.set, signal_number) == 0) {
            signals.numbers[signals.count++] = signal_number;
            sigaddset(&signals.set, signal_number);
        }
    };
    for (const int signal_number : fixed_signals)
        add(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        add(signal_number);
    return signals;
}

const CleanupSignals& cleanup_signals()
{
    static const CleanupSignals signals = list_cleanup_signals();
    return signals;
}

// What the handler reads is written only while the signals are blocked.
std::array<char, 4096> armed_path{};
volatile sig_atomic_t armed = 0;
std::array<struct sigaction, max_signals> previous_actions{};
std::array<bool, max_signals> installed{};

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
    for (std::size_t number = 0; number < max_signals; ++number) {
        if (installed[number])
            ::sigaction(static_cast<int>(number), &previous_actions[number], nullptr);
        installed[number] = false;
    }
}

}  // namespace

const int* cleanup_signal_numbers(std::size_t& count)
{
    const CleanupSignals& signals = cleanup_signals();
    count = signals.count;
    return signals.numbers.data();
}

CleanupSignalsBlocked::CleanupSignalsBlocked()
{
    ::sigprocmask(SIG_BLOCK, &cleanup_signals().set, &previous_);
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

    const CleanupSignals& signals = cleanup_signals();
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_and_reraise;
    // One cleanup signal at a time: a second cannot cut into the first.
    cleanup.sa_mask = signals.set;
    cleanup.sa_flags = 0;
    for (std::size_t i = 0; i < signals.count; ++i) {
        const int number = signals.numbers[i];
        const auto index = static_cast<std::size_t>(number);
        if (::sigaction(number, nullptr, &previous_actions[index]) != 0) {
            // A signal that this system, or an emulator or memory checker
            // under which we run, does not let us have cannot reach us
            // either.
            if (errno == EINVAL)
                continue;
            restore_previous_actions();
            return false;
        }
        // Whoever started us ignoring it (nohup, a shell's trap '' PIPE)
        // meant the run to go on.
        if (previous_actions[index].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(number, &cleanup, nullptr) != 0) {
            if (errno == EINVAL)
                continue;
            restore_previous_actions();
            return false;
        }
        installed[index] = true;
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
