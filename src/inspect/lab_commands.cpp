#include "inspect/lab_commands.hpp"

#include <pthread.h>
#include <sysexits.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "inspect/analysis/read_failure.hpp"
#include "inspect/command_output.hpp"
#include "inspect/lab/batch_run.hpp"
#include "inspect/lab/sweep.hpp"
#include "inspect/lab/sweep_reports.hpp"
#include "inspect/lab/sweep_svg.hpp"
#include "inspect/output_checks.hpp"
#include "inspect/reports/report_text.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim::inspect {
namespace {

// As cmp(1) and diff(1) report a difference: some update would be written.
constexpr int update_due_status = 1;

// Tables in flight or waiting for standard output, per thread: enough that
// a slow table holds up no thread for long, few enough that memory follows
// the threads, not the tables.
constexpr std::size_t tables_per_thread = 4;

// Threads to start besides the calling one, for `wanted` threads in all:
// never more than the processors the process may run on.
std::size_t helpers_for(std::size_t wanted)
{
    const std::size_t processors = usable_processors();
    std::size_t threads = wanted < processors ? wanted : processors;
    if (threads > max_worker_helpers + 1)
        threads = max_worker_helpers + 1;
    return threads <= 1 ? 0 : threads - 1;
}

// Each line on standard output as soon as it is given.
class StandardOutputLines final : public BatchSink {
public:
    [[nodiscard]] bool take(const std::string& line) override
    {
        if (std::fputs(line.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF ||
            std::fflush(stdout) != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }
    [[nodiscard]] int error() const { return error_; }

private:
    int error_ = 0;
};

}  // namespace

int sweep_command(const InspectOptions& options)
{
    const SweepValues values =
        read_sweep_values(options.sweep_cutoffs, options.sweep_taps, options.sweep_limit);
    if (!values.refusal.empty()) {
        complain(values.refusal);
        return EX_USAGE;
    }
    const std::string refusal = output_refusal(options);
    if (!refusal.empty()) {
        complain(refusal);
        return EX_USAGE;
    }

    Sweep sweep;
    sweep_table(options.calibration_path, values, helpers_for(usable_processors()),
                pthread_create, sweep);
    if (sweep.out_of_memory) {
        complain("out of memory");
        return EX_OSERR;
    }
    if (sweep.unreadable) {
        complain("cannot read " + text_escaped(options.calibration_path) +
                 read_failure(options.calibration_path));
        return EX_NOINPUT;
    }

    bool written = true;
    if (options.svg_path != nullptr)
        written = write_picture(options.svg_path, render_sweep_svg(sweep));
    const bool report_aside = names_standard_output(options.svg_path);
    const std::string report = options.json  ? render_sweep_json(sweep)
                               : options.csv ? render_sweep_csv(sweep)
                                             : render_sweep_text(sweep);
    written = write_report(report, report_aside ? stderr : stdout,
                           report_aside ? "standard error" : "standard output") &&
              written;
    if (!written)
        return EX_IOERR;
    return sweep.any_due() ? update_due_status : EX_OK;
}

int batch_command(const InspectOptions& options)
{
    const BatchFormat format = options.csv ? BatchFormat::csv : BatchFormat::json_lines;
    StandardOutputLines out;
    if (options.csv && !out.take(batch_csv_header)) {
        complain(std::string("cannot write to standard output: ") + std::strerror(out.error()));
        return EX_IOERR;
    }
    const std::size_t helpers =
        helpers_for(options.jobs != 0 ? options.jobs : usable_processors());
    const BatchOutcome outcome =
        run_batch(options.batch_paths, options.arguments, format, helpers,
                  (helpers + 1) * tables_per_thread, pthread_create, out);
    if (outcome.out_of_memory) {
        complain("out of memory");
        return EX_OSERR;
    }
    if (outcome.sink_failed) {
        complain(std::string("cannot write to standard output: ") + std::strerror(out.error()));
        return EX_IOERR;
    }
    return outcome.worst_status;
}

}  // namespace veltrim::inspect
