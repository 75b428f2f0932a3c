#pragma once

// veltrim-inspect's reports: the JSON one.

#include <cstdio>
#include <string>

#include "inspect/analysis/inspection.hpp"

namespace veltrim::inspect {

// The version of the JSON report's layout, its "schema" key; raised with
// every change a reader could notice.  docs/veltrim-inspect.schema.json
// describes it.
inline constexpr int json_report_schema = 2;

// The inspection as one JSON object, followed by a newline.  Every number
// has a text beside it (KEY_text); a number that is no number is null, its
// text "nan", "inf" or "-inf".  Bytes of the file name that are no valid
// UTF-8 become U+FFFD.
std::string render_json(const Inspection& inspection);

// The same, written to `stream` as it is made, so that its findings, every
// one of them, are never all held at once.  False when `stream` refuses it.
[[nodiscard]] bool write_json(const Inspection& inspection, std::FILE* stream);

}  // namespace veltrim::inspect
