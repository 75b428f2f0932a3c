/*
 * Checks the text written for a power_delta line and the search for that name in a chunk of input.
 * A table of numbers runs through one parameterised test, which narrows each to float before
 * formatting it. The longest possible line and the search have tests of their own.
 */
#include "calfile/power_delta_line.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace veltrim {
namespace {

using namespace std::string_literals;

struct Case {
    double value;  // narrowed to float before it is written
    const char* number;
};

class PowerDeltaLine : public testing::TestWithParam<Case> {};

TEST_P(PowerDeltaLine, RoundsTheExactFloatToTwoDecimals)
{
    char line[line_buffer_size];
    const std::size_t length = format_power_delta_line(static_cast<float>(GetParam().value), line);
    const std::string expected =
        " <power_delta>"s + GetParam().number + "</power_delta>\n";
    EXPECT_EQ(std::string(line, length), expected);
    // The returned length leaves out the terminating zero, which must still be written.
    EXPECT_EQ(line[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(Values, PowerDeltaLine, testing::Values(
    Case{0.0, "0.00"},
    Case{-1.005, "-1.00"},     // the float lies below -1.005
    Case{12.3456, "12.35"},
    Case{0.995, "1.00"},       // the float lies above 0.995
    Case{-0.004, "-0.00"},
    Case{1234.5678, "1234.57"}));

TEST(PowerDeltaLineWidest, MostNegativeFloatFitsTheLineBuffer)
{
    char line[line_buffer_size];
    // 14 characters of opening tag with its space, 43 of number (sign, 39 digits, point, two
    // decimals), 14 of closing tag and a newline make 72.
    EXPECT_EQ(format_power_delta_line(std::numeric_limits<float>::lowest(), line), 72U);
}

TEST(PowerDeltaMention, FoundAnywhereInTheChunk)
{
    // The last chunk starts with a zero byte, so the search must go by the length.
    const std::string chunks[] = {"power_delta", "  <power_delta>1</power_delta>\n",
                                  "<!-- old power_delta -->", "<a power_delta_id=\"3\"/>",
                                  "\0 nul first <power_delta>"s};
    for (const std::string& chunk : chunks)
        EXPECT_TRUE(mentions_power_delta(chunk.data(), chunk.size())) << chunk;

    const std::string others[] = {"", "power_delt", "Power_Delta", "power delta", "<gain>1</gain>\n"};
    for (const std::string& chunk : others)
        EXPECT_FALSE(mentions_power_delta(chunk.data(), chunk.size())) << chunk;
}

}  // namespace
}  // namespace veltrim
