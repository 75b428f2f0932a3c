// The picture's escaping: valid UTF-8 kept, every other byte shown.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "inspect/reports/report_svg.hpp"

namespace veltrim::inspect {
namespace {

TEST(XmlEscaped, KeepsValidTextAndShowsEveryOtherByte)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain/é€😀.xml", "plain/é€😀.xml"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
        {"tab\there", "tab\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31m", "\\x1B[31m"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc3", "\\xC3"},                  // cut short
        {"\xc0\xaf", "\\xC0\\xAF"},         // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xef\xbf\xbf", "\\xEF\\xBF\\xBF"},  // U+FFFF, no XML character
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(xml_escaped(text), escaped) << text;
}

}  // namespace
}  // namespace veltrim::inspect
