#pragma once

// The one way the system logs a line, through a sink that tests and
// veltrim-inspect can replace.

#include <cstdarg>

#include "common/seam.hpp"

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

// The sink in force: syslog_sink unless another has been put in.
extern Seam<LogSink> log_sink;

}  // namespace veltrim
