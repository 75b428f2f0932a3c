// veltrim-inspect's options: read by getopt_long up to the first operand, the
// numbers then checked as veltrim checks them, each refusal naming what it
// refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/inspect_options.hpp"

namespace veltrim::inspect {
namespace {

// Puts argument lists through parse_inspect_options as main would and compares what comes back: an
// empty refusal with the options filled in, or the refusal's exact text. One test reads a full
// command line closely; the other two walk tables of accepted and refused ones. The rows hold only
// what follows the program name, which this helper adds. The arguments are string literals, so
// pointers to them stay good after the vector is gone.
InspectCommandLine parse(std::vector<const char*> arguments)
{
    // getopt_long starts at argv[1]; without a name in front, the first real argument would be
    // skipped.
    arguments.insert(arguments.begin(), "veltrim-inspect");
    return parse_inspect_options(static_cast<int>(arguments.size()), arguments.data());
}

TEST(InspectOptions, TakeOptionsFirstAndTheNumbersAsVeltrimDoes)
{
    // The "--" ends the options, so "-t.xml" is taken as the calibration file although it starts
    // with a dash.
    const InspectCommandLine line = parse({"--json", "--svg=p.svg", "--output", "u.xml", "--",
                                           "-t.xml", "-0.25", "0x40", "010"});
    ASSERT_EQ(line.refusal, "");
    const InspectOptions& options = line.options;
    EXPECT_TRUE(options.json);
    EXPECT_STREQ(options.svg_path, "p.svg");
    EXPECT_STREQ(options.output_path, "u.xml");
    EXPECT_STREQ(options.calibration_path, "-t.xml");
    EXPECT_EQ(options.arguments.cutoff, -0.25F);
    // "0x40" is read as hexadecimal, 4 * 16 = 64, while the leading zero of "010" does not make it
    // octal: it is 10, not 8.
    EXPECT_EQ(options.arguments.taps, 64);
    EXPECT_EQ(options.arguments.error_limit, 10);
}

// What a command line that is accepted comes to.
struct Accepted {
    std::vector<const char*> arguments;
    const char* svg_path;
    const char* calibration_path;
    // Compared only in rows that name a calibration file; the help and version rows put 0 here as
    // filler.
    float cutoff;
    bool help;
    bool version;
};

// A name that may be none, for comparing.
std::string shown(const char* name)
{
    // Comparing two char pointers with EXPECT_EQ would compare addresses, and a std::string must
    // not be made from null.
    return name == nullptr ? std::string("(none)") : std::string(name);
}

TEST(InspectOptions, AcceptHelpVersionAndOperandsThatLookLikeOptions)
{
    // "--help" ends the reading at once, so the unknown option after it is not refused.
    const Accepted cases[] = {
        {{"-h"}, nullptr, nullptr, 0.0F, true, false},
        {{"--help", "--no-such-option"}, nullptr, nullptr, 0.0F, true, false},
        {{"-V"}, nullptr, nullptr, 0.0F, false, true},
        {{"--version"}, nullptr, nullptr, 0.0F, false, true},
        // The first operand ends the options: the cutoff and the later
        // "--json" are operands, and veltrim's checks judge them.
        {{"t.xml", "-0.25", "64", "5"}, nullptr, "t.xml", -0.25F, false, false},
        {{"-", "-0.5", "64", "5"}, nullptr, "-", -0.5F, false, false},
        {{"--svg", "-", "t.xml", "0.1", "64", "5"}, "-", "t.xml", 0.1F, false, false},
        {{"--svg=-", "t.xml", "0.1", "64", "5"}, "-", "t.xml", 0.1F, false, false},
    };
    for (const Accepted& c : cases) {
        const InspectCommandLine line = parse(c.arguments);
        // Uses the row's first argument to name it in a failure, so no row here may be empty.
        SCOPED_TRACE(c.arguments.front());
        ASSERT_EQ(line.refusal, "");
        EXPECT_EQ(line.options.help, c.help);
        EXPECT_EQ(line.options.version, c.version);
        EXPECT_EQ(shown(line.options.svg_path), shown(c.svg_path));
        EXPECT_EQ(shown(line.options.calibration_path), shown(c.calibration_path));
        if (c.calibration_path != nullptr) {
            EXPECT_EQ(line.options.arguments.cutoff, c.cutoff);
        }
    }
}

struct Refused {
    std::vector<const char*> arguments;
    // The whole refusal, compared exactly.
    const char* message;
};

TEST(InspectOptions, RefuseNamingTheOptionOrWithVeltrimsMessage)
{
    // "-0.25" ahead of the first operand is read as a group of short options, so the refusal names
    // just "-0". Behind an operand, "--json" is no option but one operand too many.
    const Refused cases[] = {
        {{}, "missing calibration file"},
        {{"--"}, "missing calibration file"},
        {{"--json"}, "missing calibration file"},
        {{"--jsonx", "t", "0.1", "64", "5"}, "unknown option --jsonx"},
        {{"--json=yes", "t", "0.1", "64", "5"}, "unknown option --json=yes"},
        {{"-j", "t", "0.1", "64", "5"}, "unknown option -j"},
        {{"-0.25", "t", "64", "5"}, "unknown option -0"},
        {{"--output"}, "option --output needs a file name"},
        {{"--svg"}, "option --svg needs a file name"},
        {{"--svg", ""}, "option --svg needs a file name"},
        {{"--output="}, "option --output needs a file name"},
        {{"t", "0.1", "64"}, "Invalid number of arguments."},
        {{"t", "0.1", "64", "5", "--json"}, "Invalid number of arguments."},
        {{"t", "0", "64", "5"}, "Invalid cutoff frequency"},
        {{"t", "0.1", "99999999999", "5"}, "Invalid number of taps (32-1000)"},
        {{"t", "0.1", "1002", "5"}, "Invalid number of taps. Taps must be even (32-1000)"},
        {{"t", "0.1", "64", "201"}, "Invalid error limit (1-200)"},
    };
    for (const Refused& c : cases) {
        const InspectCommandLine line = parse(c.arguments);
        EXPECT_EQ(line.refusal, c.message);
    }
}

}  // namespace
}  // namespace veltrim::inspect
