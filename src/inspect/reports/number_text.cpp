#include "inspect/reports/number_text.hpp"

#include <charconv>
#include <cmath>

namespace veltrim::inspect {
namespace {

template <typename Number>
std::string shortest(Number value)
{
    // The sign of a not-a-number depends on how the compiler arranged the
    // arithmetic that made it, so it is not shown.
    if (std::isnan(value))
        return "nan";
    // Enough for the longest shortest form of a double, "-2.2250738585072014e-308".
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

std::string shortest_text(float value)
{
    return shortest(value);
}

std::string shortest_text(double value)
{
    return shortest(value);
}

}  // namespace veltrim::inspect
