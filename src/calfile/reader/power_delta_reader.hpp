#pragma once

// The calibration file's reader: its entry point, from a path or an open
// file to the series of values.

#include <cstddef>
#include <optional>
#include <string>

#include "common/float_series.hpp"

namespace veltrim {

class InputFile;
class ReadObserver;

// read_power_deltas: appends to `values`, in file order, one value for every
// whitespace-separated token of the calibration file that holds
// "</power_delta>".  The value is the number that starts 13 characters into
// the token, the length of "<power_delta>", and ends at that closing tag; a
// text that is no number gives 0.  Values already in the series stay.
//
// When the file cannot be opened, is no regular file (a FIFO, a socket, a
// device or a directory) or a read fails, "Unable to read cal file <path>"
// is logged and nothing is appended.  The result is true when the series
// holds at least one value on return.
[[nodiscard]] bool read_power_deltas(FloatSeries& values);

// The same, for the file at `path`.
[[nodiscard]] bool read_power_deltas(const char* path, FloatSeries& values);

// The same, leaving room in `values` for `room_after` more values, so that
// adding them moves none of those read.
[[nodiscard]] bool read_power_deltas(const char* path, FloatSeries& values,
                                     std::size_t room_after);

// The same, from `file`, opened from `path` (named in the log line) and not
// read yet.  The file stays open, for the writer to copy what was read.
// Where the file is read on threads, `observer` is shown what they read.
[[nodiscard]] bool read_power_deltas(InputFile& file, const char* path, FloatSeries& values,
                                     std::size_t room_after, ReadObserver* observer = nullptr);

// The value that `token` yields, or nothing when it holds no closing tag.
// The token is used as scratch space and may be changed.
std::optional<float> power_delta_value(std::string& token);

}  // namespace veltrim
