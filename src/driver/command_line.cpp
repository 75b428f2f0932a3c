#include "driver/command_line.hpp"

#include <syslog.h>
#include <sysexits.h>

#include <cstdio>
#include <new>

#include "common/log_line.hpp"
#include "update/argument_checks.hpp"
#include "update/update_run.hpp"

namespace veltrim {

int run_command_line(int argc, const char* const argv[])
{
    try {
        const ArgumentCheck check = check_arguments(argc, argv);
        if (check.refusal != nullptr) {
            // The status says it all; a failed write to standard output
            // cannot change it.
            static_cast<void>(std::fputs(check.refusal, stdout));
            static_cast<void>(std::fputs(usage_line, stdout));
            return EX_USAGE;
        }
        const UpdateArguments& run = check.arguments;
        return run_update(run.taps, run.cutoff, run.error_limit);
    } catch (const std::bad_alloc&) {
        // The series are released by now.  The writer allocates nothing, so
        // no update file has been begun: nothing is left half done.
        log_line(LOG_ERR, "Out of memory");
        return EX_OSERR;
    }
}

}  // namespace veltrim
