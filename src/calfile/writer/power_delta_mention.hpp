#pragma once

// The calibration file's writer: the mention that makes it replace a chunk.

#include <cstddef>

namespace veltrim {

// The text whose presence anywhere in a chunk makes the writer replace it.
inline constexpr char power_delta_name[] = "power_delta";

// True when the `length` bytes of `chunk` hold "power_delta" anywhere.
[[nodiscard]] bool mentions_power_delta(const char* chunk, std::size_t length);

}  // namespace veltrim
