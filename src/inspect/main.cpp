// veltrim-inspect: what veltrim would do to a calibration table, computed by
// veltrim's own code, without touching the device's files or the system log.

#include <sysexits.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/build_info.hpp"

#include "inspect/analysis/inspection.hpp"
#include "inspect/analysis/read_failure.hpp"
#include "inspect/command_output.hpp"
#include "inspect/inspect_options.hpp"
#include "inspect/lab_commands.hpp"
#include "inspect/output_checks.hpp"
#include "inspect/output_file.hpp"
#include "inspect/reports/findings_text.hpp"
#include "inspect/reports/report_json.hpp"
#include "inspect/reports/report_svg.hpp"
#include "inspect/reports/report_text.hpp"

namespace veltrim::inspect {
namespace {

// Status when an update would be written, as cmp(1) and diff(1) report a
// difference.
constexpr int update_due_status = 1;

constexpr char help_text[] =
    "Shows what veltrim FS TAPS LIMIT would do to CALIBRATION-FILE.\n"
    "\n"
    "  --json         the report as one JSON object\n"
    "  --output FILE  write the update veltrim would write, when one is due\n"
    "  --svg FILE     draw the stored and smoothed values and the filter\n"
    "  --sweep CUTOFFS TAPS  every pair of the two lists (values or\n"
    "                 START:STOP:STEP ranges) on one table; --svg draws a heat map\n"
    "  --batch        every table, as JSON Lines in the order given\n"
    "  --jobs N       --batch on at most N threads (default: the processors)\n"
    "  --csv          --sweep or --batch as CSV\n"
    "  --strict       exit 65 when the table has any finding\n"
    "  --all-findings list every finding in the text report, not the first 20\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "FILE - is standard output; the report then goes to standard error.\n"
    "An output that is the calibration file or the other output is refused.\n"
    "\n"
    "Exit status: 0 no update due, 1 update due, 64 bad arguments or outputs,\n"
    "65 a finding under --strict, 66 unreadable calibration file,\n"
    "71 out of memory, 74 an output failed; 128 + N when ended by signal N.\n";

// The update veltrim would write, to its output.  Only a trial that
// succeeded has one to give; a failed trial writes nothing, and the output
// keeps what it held.  False, with the complaint made, on failure.
[[nodiscard]] bool write_update(const char* path, const Inspection& inspection)
{
    if (inspection.writer == WriterOutcome::failed) {
        complain(cannot_write(path, ": veltrim's writer fails on this table (see the log)"));
        return false;
    }
    OutputFile file(path);
    if (!file.is_open() || !copy_update(inspection, file) || !file.finish()) {
        complain(cannot_write(path, file.failure()));
        return false;
    }
    return true;
}

// The report, to its stream: the JSON object, or the text and its findings
// section.  Findings beyond those the inspection holds are found again as
// they are written.  False when the stream refuses any of it.
[[nodiscard]] bool write_report(const InspectOptions& options, const Inspection& inspection,
                                std::FILE* stream)
{
    bool written = true;
    if (options.json) {
        written = write_json(inspection, stream);
    } else {
        written = std::fputs(render_text(inspection).c_str(), stream) >= 0;
        if (written && options.all_findings)
            written = write_all_findings(inspection, stream);
        else if (written)
            written = std::fputs(findings_section(inspection.findings).c_str(), stream) >= 0;
    }
    return std::fflush(stream) == 0 && std::ferror(stream) == 0 && written;
}

int inspect_command_line(int argc, const char* const argv[])
{
    const InspectCommandLine command_line = parse_inspect_options(argc, argv);
    if (!command_line.refusal.empty()) {
        // The usage status is the answer; a standard error that takes no
        // text cannot change it.
        complain(command_line.refusal);
        (void)std::fputs(inspect_usage_line, stderr);
        return EX_USAGE;
    }
    const InspectOptions& options = command_line.options;
    if (options.help || options.version) {
        const std::string text =
            options.help ? std::string(inspect_usage_line) + inspect_lab_usage_lines + help_text
                         : std::string("veltrim-inspect ") + VELTRIM_VERSION + " (" + release_id + ")\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ||
            std::ferror(stdout) != 0) {
            complain(std::string("cannot write to standard output: ") + std::strerror(errno));
            return EX_IOERR;
        }
        return EX_OK;
    }

    // A batch names no output but standard output.
    if (options.batch)
        return batch_command(options);

    // Before anything is read or written: the table and the other output
    // are never overwritten by an output.
    const std::string refusal = output_refusal(options);
    if (!refusal.empty()) {
        complain(refusal);
        return EX_USAGE;
    }

    if (options.sweep_cutoffs != nullptr)
        return sweep_command(options);

    Inspection inspection;
    inspect_table(options.calibration_path, options.arguments, inspection);
    if (inspection.unreadable) {
        complain("cannot read " + text_escaped(options.calibration_path) +
                 read_failure(options.calibration_path));
        return EX_NOINPUT;
    }

    bool written = true;
    if (options.output_path != nullptr && inspection.run.update_due)
        written = write_update(options.output_path, inspection);
    if (options.svg_path != nullptr)
        written = write_picture(options.svg_path, render_svg(inspection)) && written;
    // An output on standard output takes it; the report moves aside, to
    // standard error, so that neither is mixed into the other.
    const bool report_aside =
        names_standard_output(options.output_path) || names_standard_output(options.svg_path);
    std::FILE* const report_stream = report_aside ? stderr : stdout;
    const char* const report_stream_name = report_aside ? "standard error" : "standard output";
    if (!write_report(options, inspection, report_stream)) {
        complain(std::string("cannot write the report to ") + report_stream_name + ": " +
                 std::strerror(errno));
        written = false;
    }
    if (!written)
        return EX_IOERR;
    if (options.strict && inspection.findings.total > 0)
        return EX_DATAERR;
    return inspection.run.update_due ? update_due_status : EX_OK;
}

}  // namespace
}  // namespace veltrim::inspect

int main(int argc, char* argv[])
{
    try {
        return veltrim::inspect::inspect_command_line(argc, argv);
    } catch (const std::bad_alloc&) {
        // The status says it whether or not the line gets out.
        (void)std::fputs("veltrim-inspect: out of memory\n", stderr);
        return EX_OSERR;
    }
}
