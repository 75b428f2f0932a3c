#pragma once

// What the filter's tests compare: outputs bit for bit, the plain filter's
// outputs, the filter's own with and without scratch, and the series and
// shapes that trip up a filter that reorders, pads or fuses.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "common/float_series.hpp"
#include "filter/fir_filter.hpp"
#include "filter/fir_filter_plain.hpp"
#include "filter/fir_scratch.hpp"

namespace veltrim::test {

// A filter call: its tap count and its series length.
struct Shape {
    std::size_t taps;
    std::size_t samples;
};

inline void PrintTo(const Shape& s, std::ostream* out)
{
    *out << s.taps << " taps, " << s.samples << " samples";
}

inline std::string hex_bits(float value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x",
                  static_cast<unsigned>(std::bit_cast<std::uint32_t>(value)));
    return text;
}

// Bit for bit, except that any not-a-number matches any other: which of two
// not-a-numbers an addition passes on is the compiler's choice.
inline testing::AssertionResult same_outputs(const FloatSeries& actual, const FloatSeries& expected)
{
    if (actual.size() != expected.size())
        return testing::AssertionFailure()
               << actual.size() << " outputs instead of " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(actual[i]) && std::isnan(expected[i]))
            continue;
        if (std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]))
            return testing::AssertionFailure()
                   << "output " << i << " is " << hex_bits(actual[i]) << " (" << actual[i]
                   << "), not " << hex_bits(expected[i]) << " (" << expected[i] << ")";
    }
    return testing::AssertionSuccess();
}

// Values that trip up a filter that reorders, pads or fuses: mostly
// ordinary numbers, salted with signed zeros, subnormals, values near the
// top of the range and, where asked, infinities and not-a-numbers.
inline FloatSeries adversarial_series(std::size_t count, std::uint32_t seed, float scale,
                               bool non_finite)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> ordinary(-scale, scale);
    std::uniform_int_distribution<int> kind(0, 999);
    std::uniform_int_distribution<std::uint32_t> mantissa(1, 0x7FFFFF);
    std::uniform_real_distribution<float> huge(1.0e37F, 3.4e38F);
    FloatSeries series(count);
    for (float& value : series) {
        const int k = kind(generator);
        const float sign = (k % 2 == 0) ? 1.0F : -1.0F;
        if (k < 20)
            value = -0.0F;
        else if (k < 40)
            value = 0.0F;
        else if (k < 70)
            value = sign * std::bit_cast<float>(mantissa(generator));
        else if (k < 90)
            value = sign * huge(generator);
        else if (non_finite && k < 95)
            value = sign * std::numeric_limits<float>::infinity();
        else if (non_finite && k < 98)
            value = std::numeric_limits<float>::quiet_NaN();
        else
            value = ordinary(generator);
    }
    return series;
}

inline FloatSeries plain_outputs(const FloatSeries& taps, const FloatSeries& input)
{
    FloatSeries output(input.size(), 0.0F);
    fir_filter_plain(taps, input, output);
    return output;
}

// As a run filters: with the kernels' scratch from the heap.
inline FloatSeries filtered(const FloatSeries& taps, const FloatSeries& input)
{
    FloatSeries output(input.size(), 0.0F);
    const FirScratch scratch = fir_scratch_for(input.size(), taps.size());
    fir_filter(taps, input, output, scratch);
    return output;
}

// Without scratch, or with too few slots, as when its memory could not be
// had.
inline FloatSeries filtered_without_scratch(const FloatSeries& taps, const FloatSeries& input)
{
    FloatSeries output(input.size(), 0.0F);
    fir_filter(taps, input, output);
    return output;
}

}  // namespace veltrim::test
