#pragma once

// veltrim-inspect's reports: the JSON one.

#include <string>

#include "inspect/analysis/inspection.hpp"

namespace veltrim::inspect {

// The inspection as one JSON object, followed by a newline.  Numbers that are
// no number are given as the strings "nan", "inf" and "-inf"; bytes of the
// file name that are no valid UTF-8 become U+FFFD.
std::string render_json(const Inspection& inspection);

}  // namespace veltrim::inspect
