// The text report's findings section: the counts, the findings held and
// how many more there are.

#include <gtest/gtest.h>

#include <string>

#include "inspect/reports/findings_text.hpp"

namespace veltrim::inspect {
namespace {

FindingSummary summary_of(std::uint64_t ignored, std::uint64_t misaligned)
{
    FindingSummary summary;
    for (std::uint64_t line = 1; line <= ignored + misaligned; ++line) {
        const FindingKind kind = line <= ignored ? FindingKind::ignored_text : FindingKind::misaligned;
        ++summary.counts[static_cast<std::size_t>(kind)];
        ++summary.total;
        // Only the list stops growing at the limit; the counts and the total go on, and the
        // difference is what the report gives as further findings.
        if (summary.first.size() < FindingSummary::held_for_text)
            summary.first.push_back({kind, line, "what veltrim does"});
    }
    return summary;
}

TEST(FindingsSection, SaysNoneForNone)
{
    EXPECT_EQ(findings_section(FindingSummary{}), "findings: none\n");
}

TEST(FindingsSection, CountsEachKindFoundAndListsThoseHeld)
{
    // The whole text is compared, so it also shows that no line about further findings appears
    // when all of them are held.
    EXPECT_EQ(findings_section(summary_of(1, 2)),
              "findings:\n"
              "  ignored_text: 1\n"
              "  misaligned: 2\n"
              "  line 1: ignored_text: what veltrim does\n"
              "  line 2: misaligned: what veltrim does\n"
              "  line 3: misaligned: what veltrim does\n");
}

TEST(FindingsSection, SaysHowManyMoreThereAre)
{
    // Of the 30 findings the first 20 are listed, which leaves the 10 that the last line speaks
    // of.
    const std::string section = findings_section(summary_of(30, 0));
    EXPECT_NE(section.find("  ignored_text: 30\n"), std::string::npos);
    EXPECT_NE(section.find("  line 20: ignored_text:"), std::string::npos);
    EXPECT_EQ(section.find("  line 21: "), std::string::npos);
    const std::string more = "  \u2026 and 10 more (--all-findings shows every one)\n";
    // Keeps the subtraction below from wrapping round when the section is shorter than the
    // expected ending.
    ASSERT_GE(section.size(), more.size());
    EXPECT_EQ(section.substr(section.size() - more.size()), more);
}

}  // namespace
}  // namespace veltrim::inspect
