#pragma once

#include <string>

#include "update/argument_checks.hpp"

namespace veltrim::inspect {

inline constexpr char inspect_usage_line[] =
    "Usage: veltrim-inspect [--json] [--output FILE] [--svg FILE] "
    "CALIBRATION-FILE FS TAPS LIMIT\n";

struct InspectOptions {
    bool json = false;
    bool strict = false;                // --strict: any finding makes status 65
    bool all_findings = false;          // --all-findings: the text report lists them all
    bool help = false;                  // -h, --help: nothing else is read
    bool version = false;               // -V, --version: likewise
    const char* output_path = nullptr;  // --output, or none; "-" standard output
    const char* svg_path = nullptr;     // --svg, or none; "-" standard output
    const char* calibration_path = nullptr;
    UpdateArguments arguments;          // as veltrim accepts them
};

// The outcome of reading the command line: a refusal (one line, no newline,
// naming the option or operand at fault), or none and the options.
struct InspectCommandLine {
    std::string refusal;
    InspectOptions options;
};

// Reads the options with getopt_long, which stops at the first operand, so
// that a negative cutoff is never taken for one; then the calibration file
// and the three numbers, which are checked by veltrim's own checks.
// getopt_long prints nothing: every refusal is returned.
InspectCommandLine parse_inspect_options(int argc, const char* const argv[]);

// "-": the output named goes to standard output.
bool names_standard_output(const char* path);

}  // namespace veltrim::inspect
