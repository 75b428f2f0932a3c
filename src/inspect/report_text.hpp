#pragma once

#include <string>

#include "inspect/inspection.hpp"

namespace veltrim::inspect {

// The inspection as lines of text for a person, one fact a line.
std::string render_text(const Inspection& inspection);

}  // namespace veltrim::inspect
