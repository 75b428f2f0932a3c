#pragma once

// The checks made before veltrim-inspect writes an output: never over the
// calibration file or the other output.

#include <string>

#include "inspect/inspect_options.hpp"

namespace veltrim::inspect {

// Why the outputs that `options` names cannot be written without harm, or
// "" when they can: an output that is the calibration file itself or the
// other output (the same device and inode through whatever name or link; for
// names that do not exist yet, the same resolved directory and name), or a
// symbolic link to a regular file, which the staged write would replace by
// the output.  Made before anything is read or written.
std::string output_refusal(const InspectOptions& options);

}  // namespace veltrim::inspect
