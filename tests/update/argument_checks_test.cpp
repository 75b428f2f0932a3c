/*
 * Runs check_arguments over tables of command lines and compares what comes back with the expected
 * outcome. Each Case passes through check(), which lays its words out as main() would receive
 * them, and one parameterized test then looks either at the refusal text or at the three converted
 * values. The suites at the end supply the tables: the argument count, the order of the checks,
 * then each argument by itself.
 */
#include "update/argument_checks.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace veltrim {
namespace {

constexpr char count_refused[] = "Invalid number of arguments.\n";
constexpr char cutoff_refused[] = "Invalid cutoff frequency\n";
// Two messages for taps: this one for a number beyond 32 bits, the next for one that was read but
// is odd or out of range.
constexpr char taps_unreadable[] = "Invalid number of taps (32-1000)\n";
constexpr char taps_refused[] = "Invalid number of taps. Taps must be even (32-1000)\n";
constexpr char limit_refused[] = "Invalid error limit (1-200)\n";

constexpr float infinity = std::numeric_limits<float>::infinity();
const float not_a_number = std::numeric_limits<float>::quiet_NaN();

// Refused cases give only the first two members; the values are not compared for them.
struct Case {
    std::vector<std::string> arguments;  // after the program name
    const char* refusal;                 // nullptr: accepted as below
    float cutoff = 0.0F;
    std::int32_t taps = 0;
    std::int32_t error_limit = 0;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The quotes keep
// an empty argument visible.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << "veltrim";
    for (const std::string& word : c.arguments)
        *out << " '" << word << "'";
}

// The pointers borrow from `arguments`, so they hold only as long as it does. The count includes
// the program name but not the closing null: three words give a count of 4 and five entries.
ArgumentCheck check(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv = {"veltrim"};
    for (const std::string& word : arguments)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    return check_arguments(static_cast<int>(arguments.size() + 1), argv.data());
}

class ArgumentChecks : public testing::TestWithParam<Case> {};

TEST_P(ArgumentChecks, RefuseWithTheFirstFailingCheckOrAcceptTheConvertedValues)
{
    const Case& expected = GetParam();
    const ArgumentCheck result = check(expected.arguments);
    if (expected.refusal != nullptr) {
        ASSERT_NE(result.refusal, nullptr);
        EXPECT_STREQ(result.refusal, expected.refusal);
        return;
    }
    ASSERT_EQ(result.refusal, nullptr) << result.refusal;
    // Compared as bits, since a NaN never equals itself and the "nan" case would fail.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(result.arguments.cutoff),
              std::bit_cast<std::uint32_t>(expected.cutoff));
    EXPECT_EQ(result.arguments.taps, expected.taps);
    EXPECT_EQ(result.arguments.error_limit, expected.error_limit);
}

// The last case has bad values too, yet the count is what gets reported.
INSTANTIATE_TEST_SUITE_P(Count, ArgumentChecks, testing::Values(
    Case{{}, count_refused},
    Case{{"0.1", "64"}, count_refused},
    Case{{"0.1", "64", "5", "5"}, count_refused},
    Case{{"0", "7", "0", "x"}, count_refused}));

INSTANTIATE_TEST_SUITE_P(Order, ArgumentChecks, testing::Values(
    Case{{"0", "7", "0"}, cutoff_refused},
    Case{{"0.1", "7", "0"}, taps_refused},
    Case{{"0.1", "2147483648", "0"}, taps_unreadable},
    // strtod's range error on the cutoff does not leak into the taps check.
    Case{{"-1e999", "64", "5"}, nullptr, -infinity, 64, 5}));

// The range is judged after narrowing to float. Just below 1 the floats lie 2^-24 apart, so
// 0.99999997 rounds down to 0x3f7fffff and passes, while 0.99999999 rounds up to 1. Negative
// values and NaN are accepted, and text after the number is ignored.
INSTANTIATE_TEST_SUITE_P(Cutoff, ArgumentChecks, testing::Values(
    Case{{"0", "64", "5"}, cutoff_refused},
    Case{{"-0", "64", "5"}, cutoff_refused},
    Case{{"0.0", "64", "5"}, cutoff_refused},
    Case{{"fast", "64", "5"}, cutoff_refused},
    Case{{"", "64", "5"}, cutoff_refused},
    Case{{"1", "64", "5"}, cutoff_refused},
    Case{{"1.0", "64", "5"}, cutoff_refused},
    Case{{"2", "64", "5"}, cutoff_refused},
    Case{{"0.99999999", "64", "5"}, cutoff_refused},  // narrows to 1.0
    Case{{"1e-50", "64", "5"}, cutoff_refused},       // narrows to zero
    Case{{"1e999", "64", "5"}, cutoff_refused},       // +infinity
    Case{{"0.99999997", "64", "5"}, nullptr, std::bit_cast<float>(0x3f7fffffU), 64, 5},
    Case{{"0.25Hz", "64", "5"}, nullptr, 0.25F, 64, 5},
    Case{{"  0.1", "64", "5"}, nullptr, 0.1F, 64, 5},
    Case{{"0x1p-3", "64", "5"}, nullptr, 0.125F, 64, 5},
    Case{{"-0.25", "64", "5"}, nullptr, -0.25F, 64, 5},
    Case{{"nan", "64", "5"}, nullptr, not_a_number, 64, 5}));

// The base follows the prefix: 0x40 is 64, and 064 is 6 * 8 + 4 = 52. Both ends, 32 and 1000, are
// allowed.
INSTANTIATE_TEST_SUITE_P(Taps, ArgumentChecks, testing::Values(
    Case{{"0.1", "32", "5"}, nullptr, 0.1F, 32, 5},
    Case{{"0.1", "1000", "5"}, nullptr, 0.1F, 1000, 5},
    Case{{"0.1", "0x40", "5"}, nullptr, 0.1F, 64, 5},
    Case{{"0.1", "064", "5"}, nullptr, 0.1F, 52, 5},  // octal
    Case{{"0.1", "40taps", "5"}, nullptr, 0.1F, 40, 5},
    Case{{"0.1", "30", "5"}, taps_refused},
    Case{{"0.1", "31", "5"}, taps_refused},
    Case{{"0.1", "33", "5"}, taps_refused},
    Case{{"0.1", "999", "5"}, taps_refused},
    Case{{"0.1", "1002", "5"}, taps_refused},
    Case{{"0.1", "-32", "5"}, taps_refused},
    Case{{"0.1", "many", "5"}, taps_refused},  // no digits: 0
    Case{{"0.1", "2147483648", "5"}, taps_unreadable},
    Case{{"0.1", "-2147483649", "5"}, taps_unreadable},
    Case{{"0.1", "99999999999999999999", "5"}, taps_unreadable}));

// Read as decimal only, so 0x10 stops at the x and leaves 0. A number too large for 32 bits gets
// the same message as one out of range, unlike taps.
INSTANTIATE_TEST_SUITE_P(ErrorLimit, ArgumentChecks, testing::Values(
    Case{{"0.1", "64", "1"}, nullptr, 0.1F, 64, 1},
    Case{{"0.1", "64", "200"}, nullptr, 0.1F, 64, 200},
    Case{{"0.1", "64", "010"}, nullptr, 0.1F, 64, 10},  // never octal
    Case{{"0.1", "64", "0"}, limit_refused},
    Case{{"0.1", "64", "201"}, limit_refused},
    Case{{"0.1", "64", "-5"}, limit_refused},
    Case{{"0.1", "64", "0x10"}, limit_refused},  // reads as 0
    Case{{"0.1", "64", "2147483648"}, limit_refused}));

}  // namespace
}  // namespace veltrim
