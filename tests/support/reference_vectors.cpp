/*
 * Loads the series the tests compare against from their bit patterns, so that no decimal rounding
 * enters, and turns series back into patterns.
 */
#include "support/reference_vectors.hpp"

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltrim::test {

std::string test_data_path(const std::string& name)
{
    return std::string(VELTRIM_TEST_DATA_DIR) + "/" + name;
}

FloatSeries load_reference_series(const std::string& name)
{
    std::ifstream in(test_data_path(name));
    if (!in)
        throw std::runtime_error("missing test data " + name);
    FloatSeries series;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::size_t index = 0;
        std::string bits;
        // The index must equal the number of values read so far, so a missing, repeated or swapped
        // line is caught: after two values, only index 2 is accepted. The decimal field is not
        // read.
        if (!(fields >> index >> bits) || index != series.size())
            // Runs once, to fail.
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            throw std::runtime_error("malformed line in " + name + ": " + line);
        // Base 16 accepts the 0x prefix; 0x3F800000 gives 1.0.
        series.push_back(std::bit_cast<float>(
            static_cast<std::uint32_t>(std::stoul(bits, nullptr, 16))));
    }
    return series;
}

std::vector<std::uint32_t> bit_patterns(const FloatSeries& series)
{
    std::vector<std::uint32_t> patterns;
    patterns.reserve(series.size());
    for (const float value : series)
        patterns.push_back(std::bit_cast<std::uint32_t>(value));
    return patterns;
}

}  // namespace veltrim::test
