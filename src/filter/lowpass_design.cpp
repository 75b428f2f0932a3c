#include "filter/lowpass_design.hpp"

#include <cmath>
#include <cstddef>

#include "common/float_evaluation.hpp"

namespace veltrim {
namespace {

constexpr double one_half = 0.5;
// Twice the float pi below, held as a double.  It is not the double nearest
// to 2*pi, and the taps depend on the difference.
constexpr double two_pi = 0x1.921fb6p+2;
constexpr float pi = 0x1.921fb6p+1F;
constexpr double window_offset = 0.54;
constexpr double window_amplitude = 0.46;

// Ideal low-pass response at `offset` taps from the centre.
float ideal_response(float angular_cutoff, float cutoff, float offset)
{
    if (offset == 0.0F)
        return static_cast<float>(static_cast<double>(cutoff) +
                                  static_cast<double>(cutoff));
    const double sine = std::sin(static_cast<double>(angular_cutoff * offset));
    const double denominator = static_cast<double>(pi * offset);
    return static_cast<float>(sine / denominator);
}

// Hamming window at tap `index` of a filter whose last index is `span`.
double hamming_window(float index, float span)
{
    const double angle =
        two_pi * static_cast<double>(index) / static_cast<double>(span);
    return window_offset - window_amplitude * std::cos(angle);
}

}  // namespace

void design_lowpass_taps(std::int32_t taps, float cutoff, FloatSeries& out)
{
    if (taps <= 0)
        return;

    const std::size_t first = out.size();
    const std::size_t count = static_cast<std::size_t>(taps);
    const float centre =
        static_cast<float>(static_cast<double>(taps - 1) * one_half);
    const float angular_cutoff =
        static_cast<float>(two_pi * static_cast<double>(cutoff));
    const float span = static_cast<float>(taps - 1);

    out.reserve(first + count);
    for (std::int32_t i = 0; i < taps; ++i) {
        const float index = static_cast<float>(i);
        const float response = ideal_response(angular_cutoff, cutoff, index - centre);
        const double window = hamming_window(index, span);
        out.push_back(static_cast<float>(window * static_cast<double>(response)));
    }

    // One float sum, taken in index order, scales every tap.
    float sum = 0.0F;
    for (std::size_t i = first; i < first + count; ++i)
        sum += out[i];
    for (std::size_t i = first; i < first + count; ++i)
        out[i] /= sum;
}

}  // namespace veltrim
