#pragma once

// veltrim-inspect's analysis: why a table that veltrim's reader refused
// cannot be read.

#include <string>

namespace veltrim::inspect {

// ": " and the system's reason why `path` cannot be opened or read, or
// ": veltrim's reader refuses it" when it can (a directory, a FIFO...).
// veltrim's reader keeps no reason, so the file is tried once more here.
std::string read_failure(const char* path);

}  // namespace veltrim::inspect
