// The pictures of the installed veltrim-inspect: well-formed, drawn by
// rsvg-convert, holding every series with the points it should, and small for
// a table of a million values.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/end_to_end.hpp"

namespace {

using veltrim::e2e::launcher_prefix;
using veltrim::e2e::shell_quoted;

constexpr char installed_inspect[] = VELTRIM_INSPECT_INSTALLED;
constexpr char example[] = VELTRIM_EXAMPLES_DIR "/calibration.xml";
constexpr std::size_t plot_columns = 880;
constexpr std::size_t response_points = 513;

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The exit status of a shell command, -1 when it did not exit.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Picture : public testing::Test {
protected:
    void SetUp() override
    {
        // Both tools are part of what CI installs: missing, the test fails.
        for (const char* tool : {"xmllint", "rsvg-convert"})
            ASSERT_EQ(run(std::string("command -v ") + tool + " >/dev/null"), 0)
                << tool << " is not installed (scripts/install-deps installs it)";
        char pattern[] = "/tmp/inspect-svg-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override
    {
        if (!directory_.empty())
            run("rm -rf " + shell_quoted(directory_));
    }

    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    // Draws `table` with the three numbers; the picture's text.
    std::string draw(const std::string& table, const std::string& numbers, int expected_status)
    {
        const std::string svg = path("picture.svg");
        EXPECT_EQ(run(launcher_prefix() + shell_quoted(installed_inspect) + " --svg " + shell_quoted(svg) + " " + shell_quoted(table) +
                      " " + numbers + " >/dev/null"),
                  expected_status);
        EXPECT_EQ(run("xmllint --noout " + shell_quoted(svg)), 0);
        const std::string png = path("picture.png");
        EXPECT_EQ(run("rsvg-convert -o " + shell_quoted(png) + " " + shell_quoted(svg)), 0);
        EXPECT_EQ(read_whole(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
        return read_whole(svg);
    }

private:
    std::string directory_;
};

// The points attributes of all the polylines of class `name`, in order.
// Found by hand: std::regex recurses once per character and overflows the
// stack on a picture's long attributes.
std::vector<std::string> points_attributes(const std::string& svg, const std::string& name)
{
    const std::string start = "<polyline class=\"" + name + "\"";
    const std::string points = " points=\"";
    std::vector<std::string> found;
    for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
        const std::size_t end = svg.find('>', at);
        const std::size_t value = svg.find(points, at);
        if (value == std::string::npos || value > end)
            continue;
        const std::size_t first = value + points.size();
        found.push_back(svg.substr(first, svg.find('"', first) - first));
    }
    return found;
}

// The number of points of all the polylines of class `name`.
std::size_t points_of(const std::string& svg, const std::string& name)
{
    const std::regex one_point(R"(-?[0-9]+\.[0-9],-?[0-9]+\.[0-9])");
    std::size_t count = 0;
    for (const std::string& attribute : points_attributes(svg, name)) {
        std::istringstream points(attribute);
        for (std::string point; points >> point;) {
            EXPECT_TRUE(std::regex_match(point, one_point)) << point;
            ++count;
        }
    }
    return count;
}

TEST_F(Picture, OfTheExampleHoldsBothSeriesAndTheResponse)
{
    const std::string svg = draw(example, "0.1 64 5", 1);
    EXPECT_EQ(points_of(svg, "stored"), 120U);
    EXPECT_EQ(points_of(svg, "smoothed"), 120U);
    EXPECT_EQ(points_of(svg, "response"), response_points);
    EXPECT_NE(svg.find("<line class=\"cutoff\""), std::string::npos);
    EXPECT_NE(svg.find(">cutoff 0.1<"), std::string::npos);
    EXPECT_NE(svg.find("calibration.xml  0.1 64 5</text>"), std::string::npos);
    EXPECT_NE(svg.find(">magnitude (dB)<"), std::string::npos);
    EXPECT_NE(svg.find(">index of the value in the table<"), std::string::npos);
}

TEST_F(Picture, OfAMillionValuesKeepsEachColumnsExtremesAndStaysSmall)
{
    const std::string table = path("million.xml");
    {
        std::ofstream out(table);
        out << "<calibration>\n";
        unsigned state = 1;
        for (int i = 0; i < 1000000; ++i) {
            state = state * 1103515245U + 12345U;
            // One spike among values of at most 10: the column that holds it
            // must still reach the top of the plot.
            const int value = i == 500000 ? 1000000 : static_cast<int>((state >> 16) % 2001) - 1000;
            out << "  <power_delta>" << value << "e-2</power_delta>\n";
        }
        out << "</calibration>\n";
    }
    const std::string svg = draw(table, "0.2 32 200", 1);
    EXPECT_LT(svg.size(), 2U * 1024 * 1024);
    EXPECT_EQ(points_of(svg, "stored"), 2 * plot_columns);
    EXPECT_EQ(points_of(svg, "smoothed"), 2 * plot_columns);
    EXPECT_EQ(points_of(svg, "response"), response_points);
    // 10000 is the top of the value scale, drawn at y = 90.
    bool reaches_top = false;
    for (const std::string& attribute : points_attributes(svg, "stored")) {
        std::istringstream points(attribute);
        for (std::string point; points >> point;)
            reaches_top = reaches_top || point.ends_with(",90.0");
    }
    EXPECT_TRUE(reaches_top);
}

TEST_F(Picture, ValuesThatAreNoNumberBreakTheLineAndAnyFileNameIsEscaped)
{
    const std::string table = path("a&b <c> \"d\" \x01\xff.xml");
    std::ofstream(table) << "<c>\n<power_delta>1</power_delta>\n<power_delta>nan</power_delta>\n"
                            "<power_delta>3</power_delta>\n<power_delta>inf</power_delta>\n"
                            "<power_delta>2</power_delta>\n</c>\n";
    const std::string svg = draw(table, "0.1 32 5", 0);
    EXPECT_NE(svg.find("a&amp;b &lt;c&gt; &quot;d&quot; \\x01\\xFF.xml"), std::string::npos);
    // Filtered from a not-a-number on, every smoothed value is one too.
    EXPECT_EQ(points_of(svg, "stored"), 3U);
    EXPECT_EQ(points_of(svg, "smoothed"), 0U);
}

TEST_F(Picture, OfAnEmptyTableStillShowsTheFilter)
{
    const std::string table = path("empty.xml");
    std::ofstream(table) << "<calibration/>\n";
    const std::string svg = draw(table, "0.3 1000 5", 0);
    EXPECT_EQ(points_of(svg, "stored"), 0U);
    EXPECT_EQ(points_of(svg, "response"), response_points);
    EXPECT_NE(svg.find(">no value read<"), std::string::npos);
}

}  // namespace
