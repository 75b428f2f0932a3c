#pragma once

// veltrim-inspect's reports: the number texts they share.

#include <string>

namespace veltrim::inspect {

// The shortest decimal text that reads back as `value`: "0.1" for the float
// nearest to 0.1.  "nan" (whatever its sign), "inf" and "-inf" for the
// values that are no number.
std::string shortest_text(float value);

// The same for a double.
std::string shortest_text(double value);

}  // namespace veltrim::inspect
