// The heat map of a sweep: a cell for every pair, crossed exactly where an
// update is due, grey where the sum is no number, axes and legend labelled.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <string>

#include "inspect/lab/sweep.hpp"
#include "inspect/lab/sweep_svg.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

// Counts matches that may overlap, since each search starts one character past the start of the
// last match.
std::size_t count(const std::string& text, const std::string& piece)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++found;
    return found;
}

TEST(SweepSvg, CrossesTheDueCellsGreysTheSumsThatAreNoNumberAndLabelsTheAxes)
{
    const test::TempDir directory;
    const std::string path = directory.path("table.xml");
    std::string content;
    // The values stay between -4 and 4 without running in order: the first three are -4, 3 and 1.
    for (int i = 0; i < 40; ++i)
        content += "<power_delta>" + std::to_string((i * 7) % 9 - 4) + "</power_delta>\n";
    test::write_file(path, content);
    Sweep sweep;
    // One nan and the five values 0.05 to 0.45 make six cutoffs; with three tap counts that is 18
    // cells, three of them on the nan cutoff.
    sweep_table(path.c_str(), read_sweep_values("nan,0.05:0.45:0.1", "32,64,128", "60"), 0,
                pthread_create, sweep);
    std::size_t due = 0;
    std::size_t not_numbers = 0;
    for (const SweepCell& cell : sweep.cells) {
        due += cell.update_due ? 1 : 0;
        not_numbers += std::isnan(cell.error_summation) ? 1 : 0;
    }
    // These bounds keep the counts below from passing on a one-sided picture: at least one cell is
    // due, and at least one cell with a numeric sum is not.
    ASSERT_GT(due, 0U);
    ASSERT_LT(due, sweep.cells.size() - not_numbers);
    ASSERT_EQ(not_numbers, 3U);

    const std::string svg = render_sweep_svg(sweep);
    EXPECT_EQ(count(svg, "<title>cutoff "), sweep.cells.size());
    EXPECT_EQ(count(svg, "stroke=\"#d62728\" stroke-width=\"1.5\""), due);
    EXPECT_EQ(count(svg, "fill=\"#b0b0b0\""), not_numbers);
    // The enclosing angle brackets make each label match a whole text node, so 32 cannot be found
    // inside a longer number.
    for (const char* label : {">0.05<", ">0.45<", ">nan<", ">32<", ">128<", ">taps<",
                              ">cutoff (fraction of the sampling rate)<", ">limit 60<"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace veltrim::inspect
