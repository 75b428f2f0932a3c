#pragma once

// veltrim-inspect's lab: the pieces of its JSON, and the single report
// made one line.

#include <string>

namespace veltrim::inspect {

// `text` as a JSON string, bytes that are no valid UTF-8 as U+FFFD, as the
// single report writes its strings.
std::string json_string(const std::string& text);

// A JSON text laid out over lines (as render_json lays it out) as one line:
// every line break outside a string left out with the indentation after
// it.  Strings hold no raw line break, so nothing else changes.
std::string one_json_line(const std::string& laid_out);

}  // namespace veltrim::inspect
