/*
 * Holds format_power_delta_line to printf's output: a table of roundings with their expected
 * digits, the widest line, then hand-picked and random floats compared with a line snprintf makes.
 * expect_printed_line is the check the last sweeps share, comparing length, bytes and the closing
 * NUL. A not-a-number is the one departure from printf, so printed_line drops its sign before
 * printing, and a test of its own spells out the result. The random seed is fixed, so a failing
 * value comes up again on the next run.
 */
#include "calfile/writer/power_delta_line.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace veltrim {
namespace {

using namespace std::string_literals;

// The number is only what stands between the tags; the test adds the tags, the leading space and
// the newline.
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
    // The returned length leaves out the terminating NUL, which must stand right after the
    // newline.
    EXPECT_EQ(line[length], '\0');
}

// A value that rounds to zero keeps its minus sign, so -0.004 gives -0.00.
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
    // The lowest float has 39 digits before the point: with its sign, the point and two decimals
    // that is 43 bytes, and the tags, space and newline add 29, making 72. The NUL needs one byte
    // more.
    EXPECT_EQ(format_power_delta_line(std::numeric_limits<float>::lowest(), line), 72U);
}

// The line as printf makes it, which the formatting is held to byte for byte;
// a not-a-number as printf writes it without its sign.
std::string printed_line(float value)
{
    // printf may write a set sign bit as "-nan"; fabs clears the bit.
    if (std::isnan(value))
        value = std::fabs(value);
    char line[line_buffer_size];
    // The width of 2 never pads, as even "inf" and "nan" are longer.
    const int length = std::snprintf(line, sizeof line, " <power_delta>%-2.2f</power_delta>\n",
                                     static_cast<double>(value));
    return std::string(line, static_cast<std::size_t>(length));
}

void expect_printed_line(float value)
{
    char line[line_buffer_size];
    const std::size_t length = format_power_delta_line(value, line);
    // Stops here on a length that leaves no room for the NUL, before the bytes up to it are read.
    ASSERT_LT(length, sizeof line);
    EXPECT_EQ(std::string(line, length), printed_line(value))
        << "value " << std::hexfloat << value;
    EXPECT_EQ(line[length], '\0');
}

// The values that need care, each with the floats a few ulps to either side.
TEST(PowerDeltaLineFormat, AdversarialValuesAsPrintfWritesThem)
{
    const float infinity = std::numeric_limits<float>::infinity();
    // Odd eighths such as 0.125 are exact in binary and so true ties at two decimals. 2097151.875
    // is the last of them, as floats from 2^21 on are at least 0.25 apart. The values near
    // 4.5035996e13 lie around 2^52 / 100.
    std::vector<float> values = {
        0.0F, -0.0F, 1000.125F, -1000.125F, 0.125F, 0.375F, 0.625F, 0.875F, -0.125F,
        2.5F, 0.005F, 0.015F, 0.025F, -0.005F, 1.005F, -1.005F, 0.995F, 12.3456F,
        1234.5678F, 2097151.875F, 2097152.0F, 1048575.625F, 8388607.5F, 16777215.0F,
        1e-30F, -1e-30F, 0.0049999F, -0.0049999F, 0.00500001F, -0.00500001F,
        99.995F, 999.995F, 9.995F, -99.995F, 1e10F, 4.5035996e13F, 4.5035994e13F,
        4.5035998e13F, -4.5035996e13F, 1e14F, 1e20F, 9.2233720e18F, 1.8446744e19F,
        std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), infinity, -infinity,
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::bit_cast<float>(0x7fa00000U), std::bit_cast<float>(0xffc00001U)};
    // Exact ties go to the even digit: .125 gives .12, .375 gives .38, .625 gives .62 and .875
    // gives .88. The largest sum, 1443.875, is still exact in a float.
    for (int whole = 0; whole < 40; ++whole)
        for (const float eighth : {0.125F, 0.375F, 0.625F, 0.875F})
            values.push_back(static_cast<float>(whole * 37) + eighth);
    for (const float value : values) {
        float below = value;
        float above = value;
        // The first pass checks the value itself, the next three the floats one to three ulps away
        // on each side.
        for (int step = 0; step < 4; ++step) {
            expect_printed_line(below);
            expect_printed_line(above);
            below = std::nextafter(below, -infinity);
            above = std::nextafter(above, infinity);
        }
    }
}

TEST(PowerDeltaLineFormat, EveryNotANumberIsWrittenWithoutSign)
{
    // Whatever sign and payload the arithmetic left, on any processor.
    for (const std::uint32_t bits : {0x7fc00000U, 0xffc00000U, 0x7fa00000U, 0xffc00001U,
                                     0x7f800001U, 0xffffffffU}) {
        char line[line_buffer_size];
        const std::size_t length = format_power_delta_line(std::bit_cast<float>(bits), line);
        EXPECT_EQ(std::string(line, length), " <power_delta>nan</power_delta>\n")
            << std::hex << bits;
    }
}

TEST(PowerDeltaLineFormat, RandomValuesAsPrintfWritesThem)
{
    std::mt19937_64 random(20261221);
    std::uniform_int_distribution<std::uint32_t> any_bits;
    std::uniform_real_distribution<double> moderate(-3000.0, 3000.0);
    std::uniform_int_distribution<int> hundredths(-2000000, 2000000);
    std::uniform_int_distribution<int> ulps(-3, 3);
    // Raw bit patterns reach every exponent, with infinities and not-a-numbers among them, while
    // the moderate values stay in the thousands. The last values of a round run from 1.25 * 2^45,
    // about 4.4e13, to just below 1.25 * 2^47, with the sign alternating.
    for (int round = 0; round < 300000; ++round) {
        expect_printed_line(std::bit_cast<float>(any_bits(random)));
        expect_printed_line(static_cast<float>(moderate(random)));
        // Near a printed tie: k/100 + 1/200, a few ulps off.
        float tie = static_cast<float>((hundredths(random) + 0.5) / 100.0);
        // The step counts towards zero from either side: -2 moves two floats down, 3 moves three
        // up, 0 leaves the tie as it was rounded to float.
        for (int step = ulps(random); step != 0; step += step < 0 ? 1 : -1)
            tie = std::nextafter(tie, step < 0 ? -1e30F : 1e30F);
        expect_printed_line(tie);
        // Magnitudes around where exact hundredths stop being integers below 2^52.
        expect_printed_line(std::bit_cast<float>(0x56200000U + (any_bits(random) & 0x00ffffffU)) *
                            (round % 2 == 0 ? 1.0F : -1.0F));
    }
}

}  // namespace
}  // namespace veltrim
