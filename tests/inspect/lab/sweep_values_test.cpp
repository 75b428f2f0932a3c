// The cutoffs and tap counts of a sweep: lists and ranges, every value
// checked as veltrim checks it, the first refused giving veltrim's message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/lab/sweep_values.hpp"

namespace veltrim::inspect {
namespace {

TEST(SweepValues, ReadListsAndRangesAsVeltrimReadsEachValue)
{
    // The range includes its stop, giving 0.05, 0.1 and 0.15. The unit after 0.25 is accepted,
    // 0x20 is read as hexadecimal 32, and the limit 010 is ten, not the eight it would be in
    // octal.
    const SweepValues values = read_sweep_values("0.05:0.15:0.05,0.25Hz,-0.5", "0x20,34:38:2", "010");
    ASSERT_EQ(values.refusal, "");
    std::vector<std::string> texts;
    std::vector<float> cutoffs;
    for (const SweepCutoff& cutoff : values.cutoffs) {
        texts.push_back(cutoff.text);
        cutoffs.push_back(cutoff.value);
    }
    // A value typed in a list keeps its text, unit included, while a value made from a range gets
    // its short decimal form, 0.1 and not 0.10.
    EXPECT_EQ(texts, (std::vector<std::string>{"0.05", "0.1", "0.15", "0.25Hz", "-0.5"}));
    // Each the float veltrim makes of the text typed.
    EXPECT_EQ(cutoffs, (std::vector<float>{static_cast<float>(0.05), static_cast<float>(0.1),
                                           static_cast<float>(0.15), 0.25F, -0.5F}));
    EXPECT_EQ(values.taps, (std::vector<std::int32_t>{32, 34, 36, 38}));
    EXPECT_EQ(values.error_limit, 10);
}

// The three arguments as typed, and the whole message expected for them.
struct Refusal {
    const char* cutoffs;
    const char* taps;
    const char* limit;
    const char* message;
};

TEST(SweepValues, RefuseTheFirstBadValueInVeltrimsOrderWithVeltrimsMessage)
{
    // Cutoffs are judged before tap counts, and those before the limit: the first case is wrong in
    // all three and only its cutoff is named. Values from a range are judged one at a time, so
    // -0.5:0.5:0.25 passes -0.5 and -0.25 and is refused at 0, and 990:1010:2 is refused at 1002,
    // the first above 1000.
    const Refusal cases[] = {
        {"0.1,0,0.2", "31", "300", "Invalid cutoff frequency: \"0\""},
        {"0.1,0.2,1.0", "32", "5", "Invalid cutoff frequency: \"1.0\""},
        {"0.1,,0.2", "32", "5", "Invalid cutoff frequency: \"\""},
        {"-0.5:0.5:0.25", "32", "5", "Invalid cutoff frequency: \"0\""},
        {"0.1", "32,33,34", "300", "Invalid number of taps. Taps must be even (32-1000): \"33\""},
        {"0.1", "32,99999999999", "5", "Invalid number of taps (32-1000): \"99999999999\""},
        {"0.1", "990:1010:2", "5",
         "Invalid number of taps. Taps must be even (32-1000): \"1002\""},
        {"0.1", "32", "0", "Invalid error limit (1-200): \"0\""},
        {"0.1:0.5:0", "32", "5", "CUTOFFS range \"0.1:0.5:0\" refused: the step must be above zero"},
        {"0.1:0.5", "32", "5", "CUTOFFS range \"0.1:0.5\" refused: a range is START:STOP:STEP"},
        {"0.1", "32:64:-2", "5", "TAPS range \"32:64:-2\" refused: the step must be above zero"},
        {"0.1", "32:64:2.5", "5",
         "TAPS range \"32:64:2.5\" refused: a range of tap counts takes whole numbers"},
        // 101 cutoffs and 100 tap counts: 10,100 pairs.
        {"0.001:0.101:0.001", "32:230:2", "5",
         "101 cutoffs and 100 tap counts make more than 10000 pairs"},
        {"0.00001:0.5:0.00001", "32", "5",
         "CUTOFFS range \"0.00001:0.5:0.00001\" refused: more than 10000 values"},
    };
    for (const Refusal& c : cases) {
        const SweepValues values = read_sweep_values(c.cutoffs, c.taps, c.limit);
        EXPECT_EQ(values.refusal, c.message) << c.cutoffs << " " << c.taps << " " << c.limit;
    }
}

// The limit is inclusive: exactly 10,000 pairs are accepted, where the 10,100 of the refused case
// above are not.
TEST(SweepValues, TakeTenThousandPairs)
{
    // 100 cutoffs and 100 tap counts.
    const SweepValues values = read_sweep_values("0.001:0.1:0.001", "32:230:2", "5");
    EXPECT_EQ(values.refusal, "");
    EXPECT_EQ(values.cutoffs.size() * values.taps.size(), max_sweep_pairs);
    // After a hundred steps of 0.001 the stop is still reached, and its text shows no rounding
    // error from the steps.
    EXPECT_EQ(values.cutoffs.back().text, "0.1");
}

}  // namespace
}  // namespace veltrim::inspect
