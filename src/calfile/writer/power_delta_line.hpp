#pragma once

// The calibration file's writer: its chunk size, the mention it looks for
// and the line it writes for a value.

#include <cstddef>

namespace veltrim {

// The writer reads the calibration file in chunks of at most this many bytes
// less one, like fgets(3) into a buffer of this size.
inline constexpr std::size_t line_buffer_size = 128;

// The text every line that mentions it carries in the update file.
inline constexpr char power_delta_name[] = "power_delta";

// True when the `length` bytes of `chunk` hold "power_delta" anywhere.
[[nodiscard]] bool mentions_power_delta(const char* chunk, std::size_t length);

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
