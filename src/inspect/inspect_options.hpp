#pragma once

// veltrim-inspect's command line: its options and operands, checked by
// veltrim's own argument checks.

#include <cstddef>
#include <string>
#include <vector>

#include "update/argument_checks.hpp"

namespace veltrim::inspect {

inline constexpr char inspect_usage_line[] =
    "Usage: veltrim-inspect [--json] [--output FILE] [--svg FILE] "
    "CALIBRATION-FILE FS TAPS LIMIT\n";

// The usage of the lab modes, shown by --help and after a refusal in one.
inline constexpr char inspect_lab_usage_lines[] =
    "       veltrim-inspect --sweep CUTOFFS TAPS [--csv | --json] [--svg FILE] "
    "CALIBRATION-FILE LIMIT\n"
    "       veltrim-inspect --batch [--jobs N] [--csv] FS TAPS LIMIT CALIBRATION-FILE...\n";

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

    // The lab modes.  --sweep CUTOFFS TAPS: the lists as given, and LIMIT,
    // checked by the sweep; the calibration file is the first operand.
    const char* sweep_cutoffs = nullptr;
    const char* sweep_taps = nullptr;
    const char* sweep_limit = nullptr;
    // --batch: FS TAPS LIMIT checked into `arguments`, then the tables.
    bool batch = false;
    std::vector<const char*> batch_paths;
    std::size_t jobs = 0;               // --jobs N; 0 when not given
    bool csv = false;                   // --csv, for --sweep and --batch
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
