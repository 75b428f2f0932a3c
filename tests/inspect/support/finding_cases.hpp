#pragma once

// veltrim-inspect's tests: small tables, each showing findings of some
// kinds, with the findings they show and the lines veltrim's reader takes
// its values from.  The unit test holds the findings to them; the end-to-end
// test holds the alignment findings to what the installed veltrim writes.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace veltrim::test {

struct ExpectedFinding {
    std::uint64_t line;
    const char* kind;
    bool operator==(const ExpectedFinding&) const = default;
};

struct FindingCase {
    const char* name;
    std::string table;
    std::vector<ExpectedFinding> findings;  // in the order reported
    std::vector<std::uint64_t> read_lines;  // the line of each value read
};

// A case is shown by its name in a test's failures.
inline void PrintTo(const FindingCase& row, std::ostream* out)
{
    *out << row.name;
}

// TAPS for every case: the writer has value count + 16 values.
inline constexpr int finding_case_taps = 32;

inline std::string element(const char* value)
{
    return std::string("  <power_delta>") + value + "</power_delta>\n";
}

inline std::vector<FindingCase> finding_cases()
{
    const std::string head = "<table>\n";
    const std::string tail = "</table>\n";
    const std::string a = element("100");
    const std::string b = element("-100");
    std::string comments;
    for (int i = 0; i < 20; ++i)
        comments += "  <!-- power_delta -->\n";
    // A long line whose opening and closing tags fall in different pieces,
    // each of which the writer replaces.
    const std::string long_line =
        std::string(100, ' ') + "<power_delta>1.2345678901</power_delta>\n";
    return {
        {"well_formed", head + a + b + a + tail, {}, {2, 3, 4}},
        {"white_space_inside", head + "  <power_delta> 100 </power_delta>\n" + b + tail,
         {{2, "no_number"}}, {2, 3}},
        {"character_before", head + "  x<power_delta>100</power_delta>\n" + b + tail,
         {{2, "no_number"}, {2, "dropped_text"}}, {2, 3}},
        {"empty_element", head + "  <power_delta></power_delta>\n" + b + tail,
         {{2, "no_number"}}, {2, 3}},
        {"unit_after_number", head + element("100dB") + b + tail, {{2, "ignored_text"}}, {2, 3}},
        {"glued_elements",
         head + "  <power_delta>100</power_delta><power_delta>-100</power_delta>\n" + b + tail,
         {{2, "glued_elements"}, {2, "dropped_text"}}, {2, 3}},
        {"several_elements",
         head + "  <power_delta>100</power_delta> <power_delta>-100</power_delta>\n" + a + b + tail,
         {{2, "several_elements"}, {2, "dropped_text"}, {3, "misaligned"}}, {2, 2, 3, 4}},
        {"several_then_mention",
         head + "  <power_delta>100</power_delta> <power_delta>-100</power_delta>\n" +
             "  <!-- power_delta -->\n" + a + b + tail,
         {{2, "several_elements"}, {2, "dropped_text"}, {3, "mention_without_value"},
          {3, "misaligned"}},
         {2, 2, 4, 5}},
        {"split_element",
         head + "  <power_delta>\n    100\n  </power_delta>\n" + a + b + tail,
         {{2, "mention_without_value"}, {2, "misaligned"}, {4, "no_number"},
          {4, "split_element"}},
         {4, 5, 6}},
        {"mention_in_comment", head + "  <!-- power_delta in dB -->\n" + a + b + tail,
         {{2, "mention_without_value"}, {2, "misaligned"}}, {3, 4}},
        {"attribute_only", head + "  <gain unit=\"power_delta\">3</gain>\n" + a + b + tail,
         {{2, "mention_without_value"}, {2, "misaligned"}}, {3, 4}},
        {"long_line", head + long_line + a + b + tail,
         {{2, "long_line"}, {2, "misaligned"}}, {2, 3, 4}},
        {"comment_after_element", head + "  <power_delta>100</power_delta> <!-- checked -->\n" + b + tail,
         {{2, "dropped_text"}}, {2, 3}},
        {"carriage_return", head + "  <power_delta>100</power_delta>\r\n" + b + tail,
         {{2, "dropped_text"}}, {2, 3}},
        {"beyond_float", head + element("1e39") + b + tail, {{2, "not_finite"}}, {2, 3}},
        {"not_a_number", head + element("nan") + b + tail, {{2, "not_finite"}}, {2, 3}},
        {"too_few_values", head + a + b + a + comments + tail,
         [] {
             std::vector<ExpectedFinding> expected;
             for (std::uint64_t line = 5; line < 25; ++line) {
                 expected.push_back({line, "mention_without_value"});
                 // The writer has 3 + 16 values: the 20th mention finds none.
                 if (line == 21)
                     expected.push_back({line, "too_few_values"});
             }
             return expected;
         }(),
         {2, 3, 4}},
    };
}

}  // namespace veltrim::test
