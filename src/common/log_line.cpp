#include "common/log_line.hpp"

#include <syslog.h>
#include <time.h>

#include <cstdio>

namespace veltrim {

constinit Seam<LogSink> log_sink{syslog_sink};

void syslog_sink(int priority, const char* format, std::va_list arguments)
{
    // Formatted here, on the stack, so that syslog(3) only ever sees "%s":
    // the text reaches the log unchanged whoever provides syslog, and nothing
    // is allocated.  A longer line is cut at the buffer's end.
    char text[8192];
    std::vsnprintf(text, sizeof text, format, arguments);
    syslog(priority, "%s", text);
}

void prepare_log()
{
    // Another sink needs nothing of syslog.
    if (log_sink.get() != syslog_sink)
        return;
    tzset();
    // No identity: the default, the program's name, stays.  The facility is
    // the default too, but must be named: openlog takes 0 for LOG_KERN.
    openlog(nullptr, LOG_NDELAY, LOG_USER);
}

// The printf-style seam: the compiler checks each call's arguments against
// its format, and the sink takes them as a va_list, which only a C-style
// variadic function can make; a parameter pack would have to be turned back
// into one.
// NOLINTNEXTLINE(cert-dcl50-cpp)
void log_line(int priority, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    log_sink.get()(priority, format, arguments);
    va_end(arguments);
}

}  // namespace veltrim
