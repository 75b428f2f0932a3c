// The values of a range START:STOP:STEP, each computed exactly on its
// decimal digits, as the text a person would type.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/lab/decimal_steps.hpp"

namespace veltrim::inspect {
namespace {

// Feeds decimal_steps with START, STOP and STEP as text and compares the texts it returns. A good
// range gives an empty refusal and the full list of values; a bad one gives a message and no
// values. The results are compared as strings, so the spelling matters as much as the number.
struct Expanded {
    const char* start;
    const char* stop;
    const char* step;
    std::vector<std::string> values;
};

TEST(DecimalSteps, GiveEveryValueExactlyAndStopWhereAStepLandsOnIt)
{
    // 0.05 to 0.3 by 0.05 is five steps and so six values, STOP included; 32 to 41 by 4 ends at
    // 40, as 44 would pass STOP. The output is normalised: 0099 becomes 99, 100.00 becomes 100, -0
    // becomes 0, and a plus sign is dropped.
    const Expanded cases[] = {
        // Float steps would give 0.15000000000000002 and miss 0.3.
        {"0.05", "0.3", "0.05", {"0.05", "0.1", "0.15", "0.2", "0.25", "0.3"}},
        {"0.1", "0.35", "0.1", {"0.1", "0.2", "0.3"}},
        {"32", "40", "4", {"32", "36", "40"}},
        {"32", "41", "4", {"32", "36", "40"}},
        {"7", "7", "1", {"7"}},
        {"-0.1", "0.1", "0.05", {"-0.1", "-0.05", "0", "0.05", "0.1"}},
        {"-3", "-1", "1", {"-3", "-2", "-1"}},
        {"+0.5", "1.5", ".5", {"0.5", "1", "1.5"}},
        {"0099", "100.00", "0.5", {"99", "99.5", "100"}},
        {"-0", "0", "1", {"0"}},
        {"0.9", "1.1", "0.1", {"0.9", "1", "1.1"}},
        {"999", "1001", "1", {"999", "1000", "1001"}},
        {"0.000001", "0.000003", "0.000001", {"0.000001", "0.000002", "0.000003"}},
    };
    for (const Expanded& c : cases) {
        const DecimalSteps steps = decimal_steps(c.start, c.stop, c.step, 100);
        EXPECT_EQ(steps.refusal, "") << c.start << ":" << c.stop << ":" << c.step;
        EXPECT_EQ(steps.values, c.values) << c.start << ":" << c.stop << ":" << c.step;
    }
}

struct Refused {
    const char* start;
    const char* stop;
    const char* step;
    // The largest number of values allowed; reaching it is fine, passing it is refused.
    std::size_t most;
    const char* refusal;
};

TEST(DecimalSteps, RefuseABadStepTooManyValuesNoneAndNonDecimalText)
{
    // The limits are missed by exactly one: 1 to 5 by 1 has five values against 4, and 0 to 1 by
    // 0.0001 has 10001 against 10000. Exponents, hexadecimal, nan and leading blanks, which strtof
    // would accept, are refused here.
    const Refused cases[] = {
        {"0.1", "0.5", "0", 100, "the step must be above zero"},
        {"0.1", "0.5", "0.000", 100, "the step must be above zero"},
        {"0.1", "0.5", "-0.1", 100, "the step must be above zero"},
        {"1", "5", "1", 4, "more than 4 values"},
        {"0", "1", "0.0001", 10'000, "more than 10000 values"},
        {"0.5", "0.1", "0.1", 100, "no value: START is above STOP"},
        {"1e-3", "1", "1", 100, "START, STOP and STEP must be decimal numbers"},
        {"0.1", "", "0.1", 100, "START, STOP and STEP must be decimal numbers"},
        {"0.1", "0.5", ".", 100, "START, STOP and STEP must be decimal numbers"},
        {" 0.1", "0.5", "0.1", 100, "START, STOP and STEP must be decimal numbers"},
        {"0x10", "0x20", "2", 100, "START, STOP and STEP must be decimal numbers"},
        {"nan", "1", "1", 100, "START, STOP and STEP must be decimal numbers"},
    };
    for (const Refused& c : cases) {
        const DecimalSteps steps = decimal_steps(c.start, c.stop, c.step, c.most);
        EXPECT_EQ(steps.refusal, c.refusal) << c.start << ":" << c.stop << ":" << c.step;
        // A refusal leaves no partial list that a caller could use by mistake.
        EXPECT_TRUE(steps.values.empty());
    }
}

}  // namespace
}  // namespace veltrim::inspect
