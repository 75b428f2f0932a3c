#pragma once

// veltrim-inspect's findings: what one of them is, and its kinds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrim::inspect {

// The places in a table where veltrim reads or writes something its user
// would not expect.  The order is that of the reports' counts.
enum class FindingKind : std::uint8_t {
    no_number,              // a value text that begins with no number: reads 0
    ignored_text,           // text after the number: ignored
    glued_elements,         // more than one closing tag in a token: the first only
    several_elements,       // more than one element on a line: one replacement
    split_element,          // an element over several lines
    mention_without_value,  // power_delta on a line that gives no value
    long_line,              // a line the writer sees in pieces
    dropped_text,           // what the replacement of a line loses
    not_finite,             // a value that is infinite or not a number
    misaligned,             // values from here on land on other lines
    too_few_values,         // the writer runs out of values here
};

inline constexpr std::size_t finding_kind_count = 11;

// The name of `kind` in the reports: "no_number", ...
std::string_view finding_kind_name(FindingKind kind);

// Every kind, in order.
std::array<FindingKind, finding_kind_count> all_finding_kinds();

struct Finding {
    FindingKind kind = FindingKind::no_number;
    std::uint64_t line = 0;  // counted from 1
    std::string text;        // what veltrim does there, one sentence
};

}  // namespace veltrim::inspect
