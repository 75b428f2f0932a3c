// veltrim-inspect's options: taken first, the numbers then checked as veltrim
// checks them, each refusal with its message.

#include <gtest/gtest.h>

#include <vector>

#include "inspect/inspect_options.hpp"

namespace veltrim::inspect {
namespace {

TEST(InspectOptions, TakeOptionsFirstAndTheNumbersAsVeltrimDoes)
{
    const char* const argv[] = {"veltrim-inspect", "--json", "--svg=p.svg", "--output",
                                "u.xml", "--", "-t.xml", "-0.25", "0x40", "010"};
    const InspectCommandLine line = parse_inspect_options(10, argv);
    ASSERT_EQ(line.refusal, nullptr);
    const InspectOptions& options = line.options;
    EXPECT_TRUE(options.json);
    EXPECT_STREQ(options.svg_path, "p.svg");
    EXPECT_STREQ(options.output_path, "u.xml");
    EXPECT_STREQ(options.calibration_path, "-t.xml");
    EXPECT_EQ(options.arguments.cutoff, -0.25F);
    EXPECT_EQ(options.arguments.taps, 64);
    EXPECT_EQ(options.arguments.error_limit, 10);
}

struct Refused {
    std::vector<const char*> arguments;
    const char* message;
};

TEST(InspectOptions, RefuseWithTheirOwnOrVeltrimsMessage)
{
    const Refused cases[] = {
        {{}, "Missing calibration file.\n"},
        {{"--"}, "Missing calibration file.\n"},
        {{"--jsonx", "t", "0.1", "64", "5"}, "Unknown option.\n"},
        {{"-j", "t", "0.1", "64", "5"}, "Unknown option.\n"},
        {{"--output"}, "Option needs a file name.\n"},
        {{"--svg", ""}, "Option needs a file name.\n"},
        {{"t", "0.1", "64"}, "Invalid number of arguments.\n"},
        {{"t", "0.1", "64", "5", "--json"}, "Invalid number of arguments.\n"},
        {{"t", "0", "64", "5"}, "Invalid cutoff frequency\n"},
        {{"t", "0.1", "99999999999", "5"}, "Invalid number of taps (32-1000)\n"},
        {{"t", "0.1", "1002", "5"}, "Invalid number of taps. Taps must be even (32-1000)\n"},
        {{"t", "0.1", "64", "201"}, "Invalid error limit (1-200)\n"},
    };
    for (const Refused& c : cases) {
        std::vector<const char*> argv = {"veltrim-inspect"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const InspectCommandLine line =
            parse_inspect_options(static_cast<int>(argv.size()), argv.data());
        ASSERT_NE(line.refusal, nullptr) << c.message;
        EXPECT_STREQ(line.refusal, c.message);
    }
}

}  // namespace
}  // namespace veltrim::inspect
