#pragma once

// The test programs define syslog(3) themselves: whatever the code under
// test logs is kept here, in order, instead of reaching the system log.
// Recording allocates nothing, so it can be used where allocation is counted
// or made to fail.

#include <string>
#include <vector>

namespace veltrim::test {

struct LogRecord {
    int priority;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};

// Forgets everything recorded so far.
void clear_log();

// What was logged since the last clear_log(), in order.
std::vector<LogRecord> logged();

}  // namespace veltrim::test
