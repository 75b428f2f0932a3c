#pragma once

// The calibration file's writer: the size of the buffer it reads lines into.

#include <cstddef>

namespace veltrim {

// The writer reads the calibration file in chunks of at most this many bytes
// less one, like fgets(3) into a buffer of this size, and builds each
// replacement line in a buffer of the same size.
inline constexpr std::size_t line_buffer_size = 128;

}  // namespace veltrim
