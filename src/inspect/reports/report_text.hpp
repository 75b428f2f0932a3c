#pragma once

// veltrim-inspect's reports: the one for a person to read.

#include <string>
#include <string_view>

#include "inspect/analysis/inspection.hpp"

namespace veltrim::inspect {

// The inspection as lines of text for a person, one fact a line.
std::string render_text(const Inspection& inspection);

// `text` made safe to show on a terminal, one line: every byte outside
// printable ASCII as an escape ("\n", "\t", "\r", else "\xNN"), and a
// backslash doubled, so that no two texts look alike.
std::string text_escaped(std::string_view text);

}  // namespace veltrim::inspect
