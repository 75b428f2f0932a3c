#pragma once

#include "update/argument_checks.hpp"

namespace veltrim::inspect {

inline constexpr char inspect_usage_line[] =
    "Usage: veltrim-inspect [--json] [--output FILE] [--svg FILE] "
    "CALIBRATION-FILE FS TAPS LIMIT\n";

struct InspectOptions {
    bool json = false;
    bool help = false;
    const char* output_path = nullptr;  // --output, or none
    const char* svg_path = nullptr;     // --svg, or none
    const char* calibration_path = nullptr;
    UpdateArguments arguments;          // as veltrim accepts them
};

// The outcome of reading the command line: a refusal message (veltrim's own
// for the three numbers, ours for the options and the file), or none and the
// options.
struct InspectCommandLine {
    const char* refusal = nullptr;
    InspectOptions options;
};

// Reads the options, then the calibration file and the three numbers, which
// are checked by veltrim's own checks.  Options must come first, so that a
// negative cutoff is never taken for one.
InspectCommandLine parse_inspect_options(int argc, const char* const argv[]);

}  // namespace veltrim::inspect
