#pragma once

// veltrim's front end: the arguments, the run and the exit status.

namespace veltrim {

// The whole program behind main: checks the arguments, refuses them on
// standard output with EX_USAGE, or runs the update and returns its status.
// The one place where the exit status is decided; exhausted memory ends here
// as "Out of memory" in the log and EX_OSERR.
int run_command_line(int argc, const char* const argv[]);

}  // namespace veltrim
