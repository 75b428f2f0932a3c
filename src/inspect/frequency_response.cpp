/*
 * Sums the taps directly against a cosine and a sine at evenly spaced frequencies from 0 to 0.5
 * cycles per sample, and gives each magnitude in decibels.
 */
#include "inspect/frequency_response.hpp"

#include <cmath>
#include <numbers>

namespace veltrim::inspect {

std::vector<ResponsePoint> magnitude_response(const FloatSeries& taps, std::size_t intervals)
{
    std::vector<ResponsePoint> response;
    response.reserve(intervals + 1);
    for (std::size_t step = 0; step <= intervals; ++step) {
        // 4 intervals give 5 points: 0, 0.125, 0.25, 0.375 and 0.5. intervals must be at least 1.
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
        // A sum of exactly zero gives minus infinity.
        response.push_back({frequency, 20.0 * std::log10(std::hypot(real, imaginary))});
    }
    return response;
}

}  // namespace veltrim::inspect
