// The text report: the change as the double it is, and every byte of the
// file name that is not printable ASCII as an escape.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>

#include "inspect/analysis/inspection.hpp"
#include "inspect/reports/report_text.hpp"
#include "support/inspection_layout.hpp"

namespace veltrim::inspect {
namespace {

using test::with_values;

// The "largest change:" line of the text report: the change as shown, and
// as read back.
std::string shown_change(const Inspection& inspection)
{
    const std::string text = render_text(inspection);
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text, match, std::regex("\nlargest change: +(\\S+) at value")))
        << text;
    return match[1];
}

TEST(TextReport, ShowsTheChangeAsTheDoubleItIs)
{
    // The change is computed in double; as a float, a finite change beyond
    // the float range was shown as infinite, and any other lost its digits.
    const struct {
        float stored;
        float smoothed;
    } cases[] = {
        {3.0e38F, -1.19e38F},  // -4.19e38: no float holds it
        {-3.4e38F, 3.4e38F},   // 6.8e38
        {-9.621F, 3.2467766F},
        {0.1F, 0.2F},
    };
    for (const auto& c : cases) {
        Inspection inspection = with_values({c.stored}, {c.smoothed});
        inspection.largest_change = find_largest_change(inspection);
        const double change = static_cast<double>(c.smoothed) - static_cast<double>(c.stored);
        ASSERT_TRUE(std::isfinite(change));
        const std::string shown = shown_change(inspection);
        EXPECT_EQ(std::strtod(shown.c_str(), nullptr), change) << shown;
    }
}

TEST(TextEscaped, ShowsEveryByteOutsidePrintableAsciiAsAnEscape)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/plain-name_1.xml", "/tmp/plain-name_1.xml"},
        {"a\nb", "a\\nb"},
        {"tab\tcr\r", "tab\\tcr\\r"},
        {"back\\slash", "back\\\\slash"},
        {"\\n", "\\\\n"},  // a backslash and an n are not a newline
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31m", "\\x1B[31m"},
        {"\x7f", "\\x7F"},
        {"\xc3\xa9\xff", "\\xC3\\xA9\\xFF"},
        {"\"quoted\" 'and' spaces", "\"quoted\" 'and' spaces"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(text_escaped(text), escaped) << escaped;
}

TEST(TextReport, EscapesTheFileName)
{
    Inspection inspection = with_values({1.0F}, {1.0F});
    inspection.file = "/tmp/two\nlines\x1b]0;title\x07.xml";
    const std::string text = render_text(inspection);
    EXPECT_NE(text.find("file:             /tmp/two\\nlines\\x1B]0;title\\x07.xml\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace veltrim::inspect
