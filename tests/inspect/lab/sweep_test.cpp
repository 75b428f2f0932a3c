// The sweep: every cell what a single inspection of the same table and
// pair gives, to the bit, on one thread or many, with threads that cannot
// be started.

#include <gtest/gtest.h>
#include <pthread.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/analysis/inspection.hpp"
#include "inspect/lab/sweep.hpp"
#include "inspect/lab/sweep_values.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

// The values go in as the text given, one element to a line, so that strings such as 3e38 reach
// the reader unchanged.
std::string table_of(const std::vector<std::string>& values)
{
    std::string content = "<calibration>\n";
    for (const std::string& value : values)
        content += "  <power_delta>" + value + "</power_delta>\n";
    return content + "</calibration>\n";
}

// Gives the same values on every call. The whole part runs from -11 to 11 and the decimal is the
// last digit of the index: index 0 gives -11.0, index 1 gives 3.1 and index 2 gives -6.2.
std::vector<std::string> wavy_values(int count)
{
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values.push_back(std::to_string((i * 37) % 23 - 11) + "." + std::to_string(i % 10));
    return values;
}

// Takes the place of pthread_create and fails as it does, by returning the error number. The start
// routine is never called, so no work handed to it gets done.
int no_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    return EAGAIN;
}

// The cell, held to a single inspection of its pair.
void expect_single_run(const std::string& path, const Sweep& sweep, const SweepCell& cell)
{
    const SweepValues& values = sweep.values;
    // A cell holds positions in the lists of tap counts and cutoffs, not the values themselves, so
    // it can only be read together with the values of its own sweep.
    const UpdateArguments arguments{values.taps[cell.taps], values.cutoffs[cell.cutoff].value,
                                    values.error_limit};
    Inspection single;
    inspect_table(path.c_str(), arguments, single);
    SCOPED_TRACE("cutoff " + values.cutoffs[cell.cutoff].text + " taps " +
                 std::to_string(arguments.taps));
    // A failed ASSERT leaves only this function; the caller's loop goes on to the next cell.
    ASSERT_EQ(sweep.value_count, single.run.value_count);
    EXPECT_EQ(cell.update_due, single.run.update_due);
    // A table without values has no sum to show and no largest change, so the cell's text must be
    // empty and there is nothing further to compare.
    if (single.run.value_count == 0) {
        EXPECT_EQ(cell.error_summation_text, "");
        EXPECT_FALSE(cell.largest_change.has_value());
        return;
    }
    // Bits are compared because a sum that is not a number never equals itself, and because ==
    // would let 0.0 pass for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(cell.error_summation),
              std::bit_cast<std::uint32_t>(single.run.error_summation));
    EXPECT_EQ(cell.error_summation_text, single.error_summation_text);
    // This must be an ASSERT: the lines below read the cell's optional, which is only allowed when
    // it holds a value.
    ASSERT_EQ(cell.largest_change.has_value(), single.largest_change.has_value());
    if (const std::optional<LargestChange>& largest = single.largest_change) {
        EXPECT_EQ(cell.largest_change->index, largest->index);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(cell.largest_change->stored),
                  std::bit_cast<std::uint32_t>(largest->stored));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(cell.largest_change->smoothed),
                  std::bit_cast<std::uint32_t>(largest->smoothed));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(cell.largest_change->change),
                  std::bit_cast<std::uint64_t>(largest->change));
    }
}

// One table and the three arguments as they would be typed; the lists and ranges are left for
// read_sweep_values to take apart.
struct Case {
    const char* name;
    std::string table;
    const char* cutoffs;
    const char* taps;
    const char* limit;
};

TEST(Sweep, EveryCellIsTheSingleRunOfItsPair)
{
    // The first case alone makes 48 cells: eight cutoffs (0.01, five from the range, -0.2 and
    // 0.999) by six tap counts (32 to 40 in steps of 2, and 1000). Its 1000 taps outnumber the 300
    // values of its table.
    const Case cases[] = {
        {"ordinary", table_of(wavy_values(300)), "0.01,0.05:0.45:0.1,-0.2,0.999", "32:40:2,1000",
         "50"},
        {"some due, some not", table_of(wavy_values(60)), "0.1:0.4:0.1", "32,64,128", "200"},
        // Not-a-number and infinite cutoffs make taps, and sums, that are no number.
        {"not a number", table_of(wavy_values(100)), "nan,-inf,0.2", "32", "5"},
        // Values near the float limit overflow the sum to infinity.
        {"infinite sum", table_of({"3e38", "-3e38", "3e38", "-3e38", "1", "-3e38"}), "0.1,0.3",
         "32,34", "200"},
        {"one value", table_of({"2.5"}), "0.1", "32,1000", "1"},
        {"empty table", "<calibration>\n</calibration>\n", "0.1,0.2", "32,64", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir directory;
        const std::string path = directory.path("table.xml");
        test::write_file(path, c.table);
        const SweepValues values = read_sweep_values(c.cutoffs, c.taps, c.limit);
        ASSERT_EQ(values.refusal, "");
        // Cleared just before the sweep, and looked at before the single inspections below, so
        // that whatever is found in the log comes from the sweep itself.
        test::clear_log();
        Sweep sweep;
        sweep_table(path.c_str(), values, 3, pthread_create, sweep);
        EXPECT_TRUE(test::logged().empty()) << "the sweep logged to syslog";
        EXPECT_FALSE(sweep.unreadable);
        // Without this check a sweep that left cells out, or made none, would pass the loop below
        // unnoticed.
        ASSERT_EQ(sweep.cells.size(), values.cutoffs.size() * values.taps.size());
        for (const SweepCell& cell : sweep.cells)
            expect_single_run(path, sweep, cell);
    }
}

TEST(Sweep, GivesTheSameCellsOnOneThreadManyAndThreadsThatCannotStart)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    test::write_file(path, table_of(wavy_values(500)));
    // 24 cutoffs by 5 tap counts give 120 cells to share out.
    const SweepValues values = read_sweep_values("0.02:0.48:0.02", "32:64:8", "100");
    ASSERT_EQ(values.refusal, "");

    // The run with 0 is the reference that the two others are compared with.
    Sweep alone;
    sweep_table(path.c_str(), values, 0, pthread_create, alone);
    Sweep many;
    sweep_table(path.c_str(), values, 7, pthread_create, many);
    // Asks for as many threads as the run before, but every attempt to start one fails; the cells
    // must come out complete all the same.
    Sweep left_alone;
    sweep_table(path.c_str(), values, 7, no_thread, left_alone);
    ASSERT_EQ(alone.cells.size(), values.cutoffs.size() * values.taps.size());
    for (const Sweep* other : {&many, &left_alone}) {
        ASSERT_EQ(other->cells.size(), alone.cells.size());
        // Cells are compared by position, so their order must not depend on which thread worked
        // one out or when it finished.
        for (std::size_t i = 0; i < alone.cells.size(); ++i) {
            // As bits, so that a difference in the last place counts.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(other->cells[i].error_summation),
                      std::bit_cast<std::uint32_t>(alone.cells[i].error_summation))
                << "cell " << i;
            EXPECT_EQ(other->cells[i].error_summation_text, alone.cells[i].error_summation_text);
            EXPECT_EQ(other->cells[i].update_due, alone.cells[i].update_due);
        }
    }
}

TEST(Sweep, TellsAnUnreadableTableAndChoosesTheSmallestSumNotDue)
{
    const test::TempDir directory;
    // The directory is new and nothing has been written to it, so the file named here does not
    // exist.
    Sweep missing;
    sweep_table(directory.path("missing.xml").c_str(),
                read_sweep_values("0.1", "32", "5"), 0, pthread_create, missing);
    EXPECT_TRUE(missing.unreadable);

    const std::string path = directory.path("table.xml");
    test::write_file(path, table_of(wavy_values(20)));
    Sweep sweep;
    // Six cutoffs by three tap counts make 18 cells. The nan cutoff is there so that best has sums
    // that are no number to pass over.
    sweep_table(path.c_str(), read_sweep_values("nan,0.05:0.45:0.1", "32:48:8", "200"), 0,
                pthread_create, sweep);
    // The result is a pointer that may be null, so it is checked before the loop reads through it.
    const SweepCell* best = sweep.best();
    ASSERT_NE(best, nullptr);
    for (const SweepCell& cell : sweep.cells) {
        EXPECT_FALSE(std::isnan(best->error_summation));
        // Due cells are left out because a smaller sum among them does not count against the
        // choice. Sums that are no number are left out because any comparison with them is false
        // and would fail the check.
        if (!cell.update_due && !std::isnan(cell.error_summation)) {
            EXPECT_LE(best->error_summation, cell.error_summation);
        }
    }
}

}  // namespace
}  // namespace veltrim::inspect
