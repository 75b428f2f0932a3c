#include "inspect/analysis/frequency_response.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace veltrim::inspect {

std::vector<ResponsePoint> magnitude_response(const FloatSeries& taps, std::size_t intervals)
{
    std::vector<ResponsePoint> response;
    response.reserve(intervals + 1);
    for (std::size_t step = 0; step <= intervals; ++step) {
        const double frequency =
            0.5 * static_cast<double>(step) / static_cast<double>(intervals);
        double real = 0.0;
        double imaginary = 0.0;
        for (std::size_t n = 0; n < taps.size(); ++n) {
            const double angle =
                -2.0 * std::numbers::pi * frequency * static_cast<double>(n);
            real += static_cast<double>(taps[n]) * std::cos(angle);
            imaginary += static_cast<double>(taps[n]) * std::sin(angle);
        }
        // A zero of the response is -inf decibels, given as such rather than
        // through log10's pole error.
        const double magnitude = std::hypot(real, imaginary);
        double decibels = -std::numeric_limits<double>::infinity();
        if (magnitude != 0.0) {
            // cppcheck's value flow carries the zero past the test that keeps
            // it from log10.
            // cppcheck-suppress invalidFunctionArg
            decibels = 20.0 * std::log10(magnitude);
        }
        response.push_back({frequency, decibels});
    }
    return response;
}

}  // namespace veltrim::inspect
