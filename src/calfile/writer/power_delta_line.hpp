#pragma once

// The calibration file's writer: the line it writes for a value.

#include <cstddef>

#include "calfile/writer/line_buffer.hpp"

namespace veltrim {

// How the line written for a value ends, and so most lines of a table.
inline constexpr char power_delta_line_end[] = "</power_delta>\n";

// Writes the replacement line for `value` into `line`: one space,
// "<power_delta>", the value rounded to two decimals from its exact binary
// value, "</power_delta>" and a newline: the text that
// snprintf(" <power_delta>%-2.2f</power_delta>\n") makes of the value
// widened to double.  Returns its length (at most 72), without the
// terminating zero that is stored after it; 0 when no text could be made.
[[nodiscard]] std::size_t format_power_delta_line(float value, char (&line)[line_buffer_size]);

// The same, into the line_buffer_size bytes that start at `line`.
[[nodiscard]] std::size_t format_power_delta_line_at(float value, char* line);

}  // namespace veltrim
