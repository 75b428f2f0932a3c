#pragma once

// veltrim-inspect's lab: the cutoffs and tap counts of a sweep, read from
// their lists and checked as veltrim checks its arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrim::inspect {

// At most this many pairs of a cutoff and a tap count in one sweep.
inline constexpr std::size_t max_sweep_pairs = 10'000;

// One cutoff: the text veltrim reads it from, and the float it reads.
struct SweepCutoff {
    std::string text;
    float value = 0.0F;
};

struct SweepValues {
    std::string refusal;  // one line; empty when every value is taken
    std::vector<SweepCutoff> cutoffs;
    std::vector<std::int32_t> taps;
    std::int32_t error_limit = 0;
};

// Reads CUTOFFS and TAPS, each a comma-separated list whose items are a
// value or a range START:STOP:STEP (see decimal_steps; a range of tap
// counts takes whole numbers only), and LIMIT.  Every value is checked by
// veltrim's own checks, the cutoffs first, then the tap counts, then the
// limit, each in its list's order; the first refused gives veltrim's
// message, naming the value.  More than max_sweep_pairs pairs are refused.
SweepValues read_sweep_values(const char* cutoffs, const char* taps, const char* limit);

}  // namespace veltrim::inspect
