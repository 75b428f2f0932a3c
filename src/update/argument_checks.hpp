#pragma once

// The update, below both tools' front ends: the checks of veltrim's three
// numbers, which veltrim-inspect makes too.

#include <cstdint>

namespace veltrim {

inline constexpr char usage_line[] = "Usage: veltrim <fs> <# taps> <# error limit>\n";

// The three arguments of a run, once accepted.
struct UpdateArguments {
    std::int32_t taps = 0;         // even, 32 to 1000
    float cutoff = 0.0F;           // neither zero nor 1.0 or more
    std::int32_t error_limit = 0;  // 1 to 200
};

// The outcome of the checks: the message of the first refusal, or none and
// the accepted arguments.
struct ArgumentCheck {
    const char* refusal = nullptr;
    UpdateArguments arguments;
};

// Checks the argument count, the cutoff, the tap count and the error limit,
// in that order, and stops at the first refusal; the arguments after it are
// not converted.  `argc` and `argv` are main's, program name included.
ArgumentCheck check_arguments(int argc, const char* const argv[]);

// The same checks one argument at a time, for a caller that takes many
// values of one: the message of the refusal, or null and the value stored.
const char* check_cutoff(const char* text, float& cutoff);
const char* check_taps(const char* text, std::int32_t& taps);
const char* check_error_limit(const char* text, std::int32_t& error_limit);

}  // namespace veltrim
