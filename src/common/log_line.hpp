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

// Readies the sink in force for its first line, which would otherwise wait
// for what only a first line needs: for syslog_sink, the time zone that
// stamps every line (tzset(3)) and the connection to the log (openlog(3)
// with LOG_NDELAY; the identity and the facility, LOG_USER, stay the
// defaults).
// About a tenth of a millisecond, for a thread beside the run to take while
// the run is busy elsewhere.  The lines logged are the same without it.
void prepare_log();

// The sink in force: syslog_sink unless another has been put in.
extern Seam<LogSink> log_sink;

}  // namespace veltrim
