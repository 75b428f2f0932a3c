#pragma once

// veltrim-inspect's lab: the values of a range START:STOP:STEP, each the
// decimal START + k*STEP computed exactly, as the text a person would type.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrim::inspect {

// The texts of a range, or the reason it is refused.
struct DecimalSteps {
    std::string refusal;              // empty when the range is taken
    std::vector<std::string> values;  // START, START + STEP, ... up to STOP
};

// Expands `start`, `stop` and `step`, each a plain decimal number (an
// optional sign, digits, an optional point and digits; no exponent), into
// START + k*STEP for k = 0, 1, ... while the value is not above STOP, STOP
// included when a step lands on it.  Every sum is exact, made on the digits:
// 0.05:0.5:0.05 gives "0.05", "0.1", "0.15", ..., "0.5".  Each value is
// written without a sign on zero, without leading zeros before the first
// digit of the integer part and without trailing zeros after the point.
// STEP must be above zero.  More than `most` values refuse the range, as
// does a range with none.
DecimalSteps decimal_steps(std::string_view start, std::string_view stop,
                           std::string_view step, std::size_t most);

}  // namespace veltrim::inspect
