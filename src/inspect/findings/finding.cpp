/*
 * Turns a FindingKind into its report name and lists the kinds in enumerator order, which is also
 * how a summary's counts are indexed.
 */
#include "inspect/findings/finding.hpp"

namespace veltrim::inspect {

std::string_view finding_kind_name(FindingKind kind)
{
    switch (kind) {
    case FindingKind::no_number:
        return "no_number";
    case FindingKind::ignored_text:
        return "ignored_text";
    case FindingKind::glued_elements:
        return "glued_elements";
    case FindingKind::several_elements:
        return "several_elements";
    case FindingKind::split_element:
        return "split_element";
    case FindingKind::mention_without_value:
        return "mention_without_value";
    case FindingKind::long_line:
        return "long_line";
    case FindingKind::dropped_text:
        return "dropped_text";
    case FindingKind::not_finite:
        return "not_finite";
    case FindingKind::misaligned:
        return "misaligned";
    case FindingKind::too_few_values:
        return "too_few_values";
    }
    // The switch has no default; this return is for a value that matches no enumerator.
    return "unknown";
}

std::array<FindingKind, finding_kind_count> all_finding_kinds()
{
    std::array<FindingKind, finding_kind_count> kinds{};
    // The cast needs the enumerators to run from 0 without a gap and finding_kind_count to match
    // them: 0 gives no_number, 10 gives too_few_values.
    for (std::size_t i = 0; i < finding_kind_count; ++i)
        kinds[i] = static_cast<FindingKind>(i);
    return kinds;
}

}  // namespace veltrim::inspect
