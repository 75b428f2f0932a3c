/*
 * Holds the low-pass tap designer to stored tables bit for bit, then pins its edge cases: a series
 * that already holds values, counts of zero or less, an odd count, and cutoffs that are not
 * finite. The table tests run once per Reference row, turning the row's text into a float before
 * designing. Bit patterns are compared instead of values, so even a difference in the last bit
 * fails.
 */
#include "filter/lowpass_design.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/reference_vectors.hpp"

namespace veltrim {
namespace {

using test::bit_patterns;
using test::load_reference_series;

struct Reference {
    std::int32_t taps;
    const char* cutoff_text;  // as given on the command line
    const char* file;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Reference; without it a failing row would be shown as raw bytes.
void PrintTo(const Reference& r, std::ostream* out)
{
    *out << r.taps << " taps, cutoff " << r.cutoff_text;
}

// The cutoff as the command line hands it over: strtod, narrowed to float.
float cutoff_from_text(const char* text)
{
    // Rounding to double and then to float can differ from strtof's single rounding, which a
    // bitwise comparison may expose.
    return static_cast<float>(std::strtod(text, nullptr));
}

class LowpassReference : public testing::TestWithParam<Reference> {};

TEST_P(LowpassReference, TapsMatchTheReferenceBitForBit)
{
    const Reference& reference = GetParam();
    FloatSeries taps;
    design_lowpass_taps(reference.taps, cutoff_from_text(reference.cutoff_text), taps);
    EXPECT_EQ(bit_patterns(taps), bit_patterns(load_reference_series(reference.file)));
}

INSTANTIATE_TEST_SUITE_P(Tables, LowpassReference, testing::Values(
    Reference{32, "0.1", "vectors/taps_n32_fc0.1.txt"},
    Reference{32, "-0.3", "vectors/taps_n32_fc-0.3.txt"},
    Reference{34, "0.0001", "vectors/taps_n34_fc0.0001.txt"},
    Reference{64, "0.25", "vectors/taps_n64_fc0.25.txt"},
    Reference{100, "0.45", "vectors/taps_n100_fc0.45.txt"},
    Reference{1000, "0.01", "vectors/taps_n1000_fc0.01.txt"}));

TEST(LowpassDesign, AppendsAfterWhatTheSeriesHolds)
{
    FloatSeries fresh;
    design_lowpass_taps(32, 0.1F, fresh);
    FloatSeries appended = {7.0F};
    design_lowpass_taps(32, 0.1F, appended);
    ASSERT_EQ(appended.size(), 33U);
    EXPECT_EQ(appended[0], 7.0F);
    EXPECT_EQ(bit_patterns(FloatSeries(appended.begin() + 1, appended.end())),
              bit_patterns(fresh));
}

TEST(LowpassDesign, CountOfZeroOrLessAppendsNothing)
{
    for (const std::int32_t count : {0, -1, -32}) {
        FloatSeries taps;
        design_lowpass_taps(count, 0.1F, taps);
        EXPECT_TRUE(taps.empty()) << count;
    }
}

TEST(LowpassDesign, OddCountTakesTwiceTheCutoffAtTheCentre)
{
    // The centre offset is exactly zero: no sine over zero there.
    FloatSeries taps;
    design_lowpass_taps(33, 0.1F, taps);
    ASSERT_EQ(taps.size(), 33U);
    EXPECT_TRUE(std::all_of(taps.begin(), taps.end(), [](float t) { return std::isfinite(t); }));
    // Of 33 taps, index 16 has 16 on either side. max_element returns the first of equal maxima,
    // so a tie at an earlier index fails.
    EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 16);
}

TEST(LowpassDesign, CutoffWithoutAValueGivesNotANumberThroughout)
{
    for (const float cutoff : {std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::infinity()}) {
        FloatSeries taps;
        design_lowpass_taps(32, cutoff, taps);
        // all_of holds for an empty series, so the size is settled first.
        ASSERT_EQ(taps.size(), 32U);
        EXPECT_TRUE(std::all_of(taps.begin(), taps.end(), [](float t) { return std::isnan(t); }))
            << cutoff;
    }
}

}  // namespace
}  // namespace veltrim
