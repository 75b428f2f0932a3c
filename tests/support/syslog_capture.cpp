// No <syslog.h> here: with _FORTIFY_SOURCE it defines syslog inline, and this
// file is where syslog is defined.
#undef _FORTIFY_SOURCE

#include "support/syslog_capture.hpp"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace veltrim::test {
namespace {

struct Slot {
    int priority;
    char message[512];
};

std::array<Slot, 64> slots;
// Written by the one thread that logs; counted from any (logged_count).
std::atomic<std::size_t> recorded{0};
std::size_t dropped = 0;

void record(int priority, const char* format, va_list arguments)
{
    const std::size_t next = recorded.load(std::memory_order_relaxed);
    if (next == slots.size()) {
        ++dropped;
        return;
    }
    Slot& slot = slots[next];
    slot.priority = priority;
    // Both callers va_start it; the checker loses track of a va_list handed
    // on as a parameter.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    std::vsnprintf(slot.message, sizeof slot.message, format, arguments);
    recorded.store(next + 1, std::memory_order_release);
}

}  // namespace

void clear_log()
{
    recorded = 0;
    dropped = 0;
}

std::size_t logged_count()
{
    return recorded.load(std::memory_order_acquire);
}

std::vector<LogRecord> logged()
{
    std::vector<LogRecord> records;
    const std::size_t count = recorded.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back({slots[i].priority, slots[i].message});
    if (dropped != 0)
        records.push_back(overflow_record(dropped));
    return records;
}

LogRecord overflow_record(std::size_t count)
{
    char message[96];
    std::snprintf(message, sizeof message, "<%zu more records dropped: the capture holds %zu>",
                  count, slots.size());
    return {-1, message};
}

}  // namespace veltrim::test

extern "C" {

void syslog(int priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    veltrim::test::record(priority, format, arguments);
    va_end(arguments);
}

// glibc's own name, which fortified callers of syslog reach; it must be
// defined here to capture them.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
void __syslog_chk(int priority, int /*flag*/, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    veltrim::test::record(priority, format, arguments);
    va_end(arguments);
}

}  // extern "C"
