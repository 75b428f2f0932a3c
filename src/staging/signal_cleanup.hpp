#pragma once

// Staging, below both tools: the signal handling that removes a staged
// file an interrupted run leaves.

#include <signal.h>

#include <cstddef>

namespace veltrim {

// A file that must not outlive an interrupted run.  While one is armed,
// every signal whose default action ends the process (signal(7): those whose
// action is "Term" or "Core", the real-time signals included; SIGKILL alone
// cannot be caught) first removes it, then ends the process by the same
// signal, as if no handler had been there, so that the caller still sees the
// signal.  A signal the process was started ignoring stays ignored.
//
// One file at a time per process.  Arm and disarm only while the signals are
// blocked (CleanupSignalsBlocked), so that no signal can come between making
// the file and arming, or between removing or renaming it and disarming.

// Blocks the cleanup signals for as long as it lives; one that arrives
// meanwhile is delivered when the previous mask is restored.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked();
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;
    ~CleanupSignalsBlocked();

private:
    sigset_t previous_;
};

// Has the cleanup signals remove `path` (copied) until disarmed.  False, with
// nothing changed, when a file is already armed, the path is too long or a
// handler cannot be installed.
[[nodiscard]] bool arm_signal_cleanup(const char* path);

// Puts back the handlers that were there before; the file is no longer
// removed by a signal.
void disarm_signal_cleanup();

// The signals that remove an armed file, in increasing order; `count` is
// set to how many there are.
const int* cleanup_signal_numbers(std::size_t& count);

}  // namespace veltrim
