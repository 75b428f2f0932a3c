#pragma once

#include <cstdarg>

namespace veltrim {

// Where log lines go.  Receives the priority, the printf format and its
// arguments exactly as the caller gave them.
using LogSink = void (*)(int priority, const char* format, std::va_list arguments);

// Logs one line through the sink in force: syslog(3) unless another has been
// put in.  Allocates nothing on the way to syslog.
void log_line(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The sink that hands each line to syslog(3) with the process's default
// identity and facility.
void syslog_sink(int priority, const char* format, std::va_list arguments);

// Puts `sink` in force and returns the one it replaces.
LogSink replace_log_sink(LogSink sink);

}  // namespace veltrim
