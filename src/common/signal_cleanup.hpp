#pragma once

#include <signal.h>

namespace veltrim {

// A file that must not outlive an interrupted run.  While one is armed, the
// signals that end a process by default and that others send to stop it
// (SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ) first remove it, then end the
// process by the same signal, as if no handler had been there, so that the
// caller still sees the signal.  A signal the process was started ignoring
// stays ignored.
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

}  // namespace veltrim
