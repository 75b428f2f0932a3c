#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "common/float_series.hpp"

namespace veltrim::test {

// `count` floats drawn evenly from [-scale, scale]; the same seed gives the
// same series, so a failing case can be made again.
inline FloatSeries uniform_series(std::size_t count, std::uint32_t seed, float scale)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> spread(-scale, scale);
    FloatSeries series(count);
    for (float& value : series)
        value = spread(generator);
    return series;
}

}  // namespace veltrim::test
