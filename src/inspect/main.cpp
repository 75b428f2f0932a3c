// veltrim-inspect: what veltrim would do to a calibration table, computed by
// veltrim's own code, without touching the device's files or the system log.

#include <sysexits.h>

#include <cstdio>
#include <new>
#include <string>

#include "calfile/staged_file.hpp"
#include "inspect/inspect_options.hpp"
#include "inspect/inspection.hpp"
#include "inspect/report_json.hpp"
#include "inspect/report_svg.hpp"
#include "inspect/report_text.hpp"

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
    "\n"
    "Exit status: 0 no update due, 1 update due, 64 bad arguments,\n"
    "66 unreadable calibration file, 71 out of memory, 74 an output failed.\n";

// Every complaint goes with a failure status, which stands whether or not
// standard error takes the text.
void complain(const std::string& text)
{
    (void)std::fputs(("veltrim-inspect: " + text + "\n").c_str(), stderr);
}

[[nodiscard]] bool write_whole_file(const char* path, const std::string& content)
{
    StagedFile file(path);
    if (!file.write(content.data(), content.size()) || !file.commit()) {
        file.abandon();
        return false;
    }
    return true;
}

int inspect_command_line(int argc, const char* const argv[])
{
    const InspectCommandLine command_line = parse_inspect_options(argc, argv);
    if (command_line.refusal != nullptr) {
        // The usage status is the answer; a standard error that takes no
        // text cannot change it.
        (void)std::fputs(command_line.refusal, stderr);
        (void)std::fputs(inspect_usage_line, stderr);
        return EX_USAGE;
    }
    const InspectOptions& options = command_line.options;
    if (options.help) {
        const bool shown = std::fputs(inspect_usage_line, stdout) >= 0 &&
                           std::fputs(help_text, stdout) >= 0 && std::fflush(stdout) == 0 &&
                           std::ferror(stdout) == 0;
        return shown ? EX_OK : EX_IOERR;
    }

    Inspection inspection;
    std::string scratch_failure;
    if (!inspect_table(options.calibration_path, options.arguments,
                       WriterTarget{options.output_path}, inspection, scratch_failure)) {
        complain("cannot make a scratch copy for the writer: " + scratch_failure);
        return EX_IOERR;
    }
    if (inspection.unreadable) {
        complain(std::string("cannot read ") + options.calibration_path);
        return EX_NOINPUT;
    }

    bool written = true;
    if (inspection.output == WriterOutcome::failed) {
        complain(std::string("cannot write ") + options.output_path);
        written = false;
    }
    if (options.svg_path != nullptr && !write_whole_file(options.svg_path, render_svg(inspection))) {
        complain(std::string("cannot write ") + options.svg_path);
        written = false;
    }
    const std::string report = options.json ? render_json(inspection) : render_text(inspection);
    if (std::fputs(report.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ||
        std::ferror(stdout) != 0) {
        complain("cannot write the report to standard output");
        written = false;
    }
    if (!written)
        return EX_IOERR;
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
