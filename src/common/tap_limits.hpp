#pragma once

// The tap counts that the command line and the filter accept.

#include <cstdint>

namespace veltrim {

// The tap counts of the tool, kept together so that the command line never
// accepts a count the filter would refuse.  The command line takes even
// counts from command_line_min_taps to max_taps; the filter itself takes any
// count from filter_min_taps to max_taps.
inline constexpr std::int32_t command_line_min_taps = 32;
inline constexpr std::int32_t filter_min_taps = 2;
inline constexpr std::int32_t max_taps = 1000;

static_assert(filter_min_taps <= command_line_min_taps && command_line_min_taps <= max_taps);

}  // namespace veltrim
