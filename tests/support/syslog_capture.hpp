#pragma once

// The test programs define syslog(3) themselves: whatever the code under
// test logs is kept here, in order, instead of reaching the system log.
// Recording allocates nothing, so it can be used where allocation is counted
// or made to fail; for that it holds only the first 64 records.  What comes
// after them is not lost silently: logged() then ends with an
// overflow_record(), which no expected log can match.

#include <cstddef>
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

// How many records logged() holds, the dropped ones left out; safe to ask
// from any thread while the code under test logs from another.
std::size_t logged_count();

// The record that stands for `count` records the capture had no room for.
LogRecord overflow_record(std::size_t count);

}  // namespace veltrim::test
