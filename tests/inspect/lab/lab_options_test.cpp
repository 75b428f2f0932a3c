// The options of the lab modes: --sweep takes two lists, --batch its three
// numbers and the tables, and each refusal names what it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/inspect_options.hpp"

namespace veltrim::inspect {
namespace {

// Passes argument lists to parse_inspect_options and checks the options filled in or the refusal
// returned. An empty refusal means the options can be used, so the accepting test asserts that
// first. The lists and the limit of a sweep stay text at this stage, while the three numbers of a
// batch are already converted and checked.
InspectCommandLine parse(std::vector<const char*> arguments)
{
    // The program name goes in front because parsing starts after argv[0]. The list is a copy that
    // ends with this call, but the options point into the argument strings themselves, which here
    // are literals and outlive it.
    arguments.insert(arguments.begin(), "veltrim-inspect");
    return parse_inspect_options(static_cast<int>(arguments.size()), arguments.data());
}

TEST(LabOptions, TakeASweepAndABatchWithTheirOperands)
{
    // The two words after --sweep belong to that option, so more options may follow them before
    // the table and the limit.
    const InspectCommandLine sweep =
        parse({"--json", "--sweep", "0.1:0.3:0.1", "32,64", "--svg=s.svg", "t.xml", "5"});
    ASSERT_EQ(sweep.refusal, "");
    EXPECT_STREQ(sweep.options.sweep_cutoffs, "0.1:0.3:0.1");
    EXPECT_STREQ(sweep.options.sweep_taps, "32,64");
    EXPECT_STREQ(sweep.options.svg_path, "s.svg");
    EXPECT_STREQ(sweep.options.calibration_path, "t.xml");
    EXPECT_STREQ(sweep.options.sweep_limit, "5");
    EXPECT_TRUE(sweep.options.json);

    // The words after the options are operands even with a leading minus: -0.25 is the cutoff and
    // -b.xml a table. 0x40 is read as hexadecimal 64, but 010 gives 10 and not the octal 8.
    const InspectCommandLine batch =
        parse({"--batch", "--jobs=3", "--csv", "-0.25", "0x40", "010", "a.xml", "-b.xml"});
    ASSERT_EQ(batch.refusal, "");
    EXPECT_TRUE(batch.options.batch);
    EXPECT_TRUE(batch.options.csv);
    EXPECT_EQ(batch.options.jobs, 3U);
    EXPECT_EQ(batch.options.arguments.cutoff, -0.25F);
    EXPECT_EQ(batch.options.arguments.taps, 64);
    EXPECT_EQ(batch.options.arguments.error_limit, 10);
    // Asserted before the second path is read, which would be out of range in a shorter list.
    ASSERT_EQ(batch.options.batch_paths.size(), 2U);
    EXPECT_STREQ(batch.options.batch_paths[1], "-b.xml");
}

struct Refused {
    std::vector<const char*> arguments;
    const char* refusal;
};

TEST(LabOptions, RefuseWhatTheModesDoNotTake)
{
    // Operand counts are tried one short and one over. --jobs must be a whole number from 1 on, so
    // 0, 2x and -2 are each quoted back, while a --jobs at the very end has nothing to quote. A
    // batch checks its numbers here, so cutoff 0 and limit 201 are already refused by the parser.
    const Refused cases[] = {
        {{"--sweep"}, "option --sweep needs CUTOFFS and TAPS"},
        {{"--sweep", "0.1"}, "option --sweep needs CUTOFFS and TAPS"},
        {{"--sweep", "0.1", "32", "t.xml"}, "--sweep takes CALIBRATION-FILE LIMIT after its options"},
        {{"--sweep", "0.1", "32", "t.xml", "5", "6"},
         "--sweep takes CALIBRATION-FILE LIMIT after its options"},
        {{"--sweep", "0.1", "32", "--csv", "--json", "t.xml", "5"},
         "options --csv and --json exclude each other"},
        {{"--sweep", "0.1", "32", "--batch", "t.xml", "5"},
         "options --sweep and --batch exclude each other"},
        {{"--sweep", "0.1", "32", "--output", "u.xml", "t.xml", "5"},
         "option --output takes one table, not --sweep or --batch"},
        {{"--sweep", "0.1", "32", "--jobs", "2", "t.xml", "5"}, "option --jobs is for --batch"},
        {{"--batch", "--jobs", "0", "0.1", "32", "5", "t.xml"},
         "option --jobs needs a number from 1 on, not \"0\""},
        {{"--batch", "--jobs", "2x", "0.1", "32", "5", "t.xml"},
         "option --jobs needs a number from 1 on, not \"2x\""},
        {{"--batch", "--jobs", "-2", "0.1", "32", "5", "t.xml"},
         "option --jobs needs a number from 1 on, not \"-2\""},
        {{"--batch", "--jobs"}, "option --jobs needs a number from 1 on"},
        {{"--batch", "0.1", "32", "5"},
         "--batch takes FS TAPS LIMIT and at least one CALIBRATION-FILE"},
        {{"--batch", "--svg", "p.svg", "0.1", "32", "5", "t.xml"},
         "option --svg is for a single table or --sweep"},
        {{"--batch", "--json", "0.1", "32", "5", "t.xml"},
         "option --json is for a single table or --sweep; --batch writes JSON Lines"},
        {{"--batch", "0", "32", "5", "t.xml"}, "Invalid cutoff frequency"},
        {{"--batch", "0.1", "32", "201", "t.xml"}, "Invalid error limit (1-200)"},
        {{"--csv", "t.xml", "0.1", "32", "5"}, "option --csv is for --sweep or --batch"},
        {{"--jobs", "2", "t.xml", "0.1", "32", "5"}, "option --jobs is for --batch"},
    };
    for (const Refused& c : cases) {
        const InspectCommandLine line = parse(c.arguments);
        // The whole message is compared, so rewording a refusal means changing its row here; the
        // arguments are printed to tell which row failed.
        EXPECT_EQ(line.refusal, c.refusal) << testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace veltrim::inspect
