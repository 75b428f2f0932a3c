// No <syslog.h> here: with _FORTIFY_SOURCE it defines syslog inline, and this
// file is where syslog is defined.
#undef _FORTIFY_SOURCE

#include "support/syslog_capture.hpp"

#include <array>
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
std::size_t recorded = 0;
std::size_t dropped = 0;

void record(int priority, const char* format, va_list arguments)
{
    if (recorded == slots.size()) {
        ++dropped;
        return;
    }
    Slot& slot = slots[recorded++];
    slot.priority = priority;
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): both callers va_start it; the
    // checker loses track of a va_list handed on as a parameter.
    std::vsnprintf(slot.message, sizeof slot.message, format, arguments);
}

}  // namespace

void clear_log()
{
    recorded = 0;
    dropped = 0;
}

std::vector<LogRecord> logged()
{
    std::vector<LogRecord> records;
    for (std::size_t i = 0; i < recorded; ++i)
        records.push_back({slots[i].priority, slots[i].message});
    if (dropped != 0)
        records.push_back(overflow_record(dropped));
    return records;
}

LogRecord overflow_record(std::size_t count)
{
    return {-1, "<" + std::to_string(count) + " more records dropped: the capture holds " +
                    std::to_string(slots.size()) + ">"};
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

// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's own name, which fortified
// callers of syslog reach; it must be defined here to capture them.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    veltrim::test::record(priority, format, arguments);
    va_end(arguments);
}

}  // extern "C"
