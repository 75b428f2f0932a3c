#pragma once

#include <cstddef>

namespace veltrim {

// The writer reads the calibration file in chunks of at most this many bytes
// less one, like fgets(3) into a buffer of this size.
inline constexpr std::size_t line_buffer_size = 128;

// The text every line that mentions it carries in the update file.
inline constexpr char power_delta_name[] = "power_delta";

// True when the `length` bytes of `chunk` hold "power_delta" anywhere.
bool mentions_power_delta(const char* chunk, std::size_t length);

// Writes the replacement line for `value` into `line`: one space,
// "<power_delta>", the value rounded to two decimals from its exact binary
// value, "</power_delta>" and a newline.  Returns its length (at most 72),
// without the terminating zero that is stored after it.
std::size_t format_power_delta_line(float value, char (&line)[line_buffer_size]);

}  // namespace veltrim
