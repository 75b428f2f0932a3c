// Every vector target of the filter held to the plain filter bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "filter/fir_scratch.hpp"
#include "filter/kernels/fir_kernel.hpp"
#include "filter/kernels/vector_targets.hpp"
#include "support/filter_outputs.hpp"
#include "support/reference_vectors.hpp"
#include "support/uniform_series.hpp"

namespace veltrim {
namespace {

using test::bit_patterns;
using test::load_reference_series;
using test::adversarial_series;
using test::filtered;
using test::filtered_without_scratch;
using test::plain_outputs;
using test::same_outputs;
using test::Shape;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

// Tap counts around the vector widths (4, 8, 16 lanes) and block sizes (32,
// 64, 128 outputs) of the kernels, and the limits; for each, series lengths
// around the first full output (N-1), around block boundaries after it and
// before it, and long enough for several of the kernels' chunks (lanes
// times 128 outputs).
std::vector<Shape> shapes()
{
    const std::size_t tap_counts[] = {2,  3,  4,   5,   7,   8,   9,   15,  16,  17,  31,
                                      32, 33, 63,  64,  65,  127, 128, 129, 130, 255, 256,
                                      257, 999, 1000};
    std::vector<Shape> all;
    for (const std::size_t n : tap_counts) {
        std::set<std::size_t> lengths = {0, 1, 2, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200};
        for (const std::size_t after : {0U, 1U, 2U, 3U, 4U, 5U, 15U, 16U, 17U, 31U, 32U, 33U,
                                        63U, 64U, 65U, 127U, 128U, 129U, 130U, 257U})
            lengths.insert(n - 1 + after);
        lengths.insert(n - 2);
        lengths.insert(3 * n + 517);
        // Several chunks of the widest kernel (16 lanes of 128 outputs),
        // then a remainder for its narrower blocks.
        lengths.insert(n - 1 + std::size_t{3} * 2048 + 333);
        for (const std::size_t length : lengths)
            all.push_back({n, length});
    }
    return all;
}

// Runs each test once per vector target, forced, and skips the targets this
// processor or build lacks.
class OnEachTarget : public testing::TestWithParam<VectorTarget> {
protected:
    void SetUp() override
    {
        if (!force_vector_target(GetParam()))
            GTEST_SKIP() << "this processor or build has no " << vector_target_name(GetParam())
                         << " target";
    }
    void TearDown() override { use_best_vector_target(); }
};

std::string target_name(const testing::TestParamInfo<VectorTarget>& info)
{
    return vector_target_name(info.param);
}

TEST_P(OnEachTarget, TheForcedTargetIsTheOneInForce)
{
    EXPECT_EQ(active_vector_target(), GetParam());
}

TEST_P(OnEachTarget, MatchesTheReferenceOutputBitForBit)
{
    const FloatSeries taps = load_reference_series("vectors/taps_n32_fc0.1.txt");
    const FloatSeries input = load_reference_series("vectors/fir_in_200.txt");
    EXPECT_EQ(bit_patterns(filtered(taps, input)),
              bit_patterns(load_reference_series("vectors/fir_out_200_taps_n32_fc0.1.txt")));
}

TEST_P(OnEachTarget, EqualsThePlainFilterOnEveryShape)
{
    std::uint32_t seed = 1;
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(testing::Message() << shape.taps << " taps, " << shape.samples
                                        << " samples");
        const FloatSeries taps = adversarial_series(shape.taps, seed++, 1.0F, false);
        const FloatSeries input = adversarial_series(shape.samples, seed++, 1000.0F, true);
        const FloatSeries expected = plain_outputs(taps, input);
        ASSERT_TRUE(same_outputs(filtered(taps, input), expected));
        ASSERT_TRUE(same_outputs(filtered_without_scratch(taps, input), expected))
            << "without scratch";
    }
}

TEST_P(OnEachTarget, TapsThatMeetNoSampleLeaveNoTrace)
{
    // h*0 is not-a-number for an infinite tap and -0 for a negative one: an
    // output that has not yet reached a tap must not see it at all.
    for (const Shape& shape : {Shape{5, 4}, Shape{5, 40}, Shape{40, 39}, Shape{64, 300},
                               Shape{200, 600}, Shape{1000, 1500}}) {
        SCOPED_TRACE(testing::Message() << shape.taps << " taps, " << shape.samples
                                        << " samples");
        FloatSeries taps = test::uniform_series(shape.taps, 3, 1.0F);
        taps[shape.taps - 1] = infinity;
        taps[shape.taps - 2] = not_a_number;
        taps[shape.taps / 2] = -infinity;
        taps[1] = -1.0F;
        FloatSeries input = test::uniform_series(shape.samples, 5, 10.0F);
        input[0] = 0.0F;
        const FloatSeries expected = plain_outputs(taps, input);
        // The outputs before the non-finite taps are numbers.
        for (std::size_t i = 0; i < shape.taps / 2 && i < shape.samples; ++i)
            ASSERT_TRUE(std::isfinite(expected[i])) << "output " << i;
        EXPECT_TRUE(same_outputs(filtered(taps, input), expected));
    }
}

TEST_P(OnEachTarget, KernelWritesExactlyTheOutputsItIsGiven)
{
    const FirKernel kernel = vector_target_kernel(GetParam());
    const FirScratch scratch(1);
    ASSERT_EQ(scratch.slots(), 1U);
    constexpr float untouched = 12345.0F;
    for (const std::size_t n : {std::size_t{2}, std::size_t{33}, std::size_t{1000}}) {
        const FloatSeries taps = adversarial_series(n, 7, 1.0F, false);
        const FloatSeries input = adversarial_series(3 * n + 300, 9, 100.0F, true);
        const FloatSeries expected = plain_outputs(taps, input);
        const std::size_t cuts[] = {0, 1, n / 2, n - 1, n, n + 100, input.size() - 1,
                                    input.size()};
        for (const std::size_t begin : cuts) {
            for (const std::size_t end : cuts) {
                if (end < begin)
                    continue;
                SCOPED_TRACE(testing::Message() << n << " taps, outputs " << begin << " to "
                                                << end);
                FloatSeries output(input.size(), untouched);
                kernel(FirSpan{taps.data(), n, input.data(), output.data(), scratch.slot(0)},
                       begin, end);
                FloatSeries wanted(input.size(), untouched);
                std::copy(expected.begin() + static_cast<std::ptrdiff_t>(begin),
                          expected.begin() + static_cast<std::ptrdiff_t>(end),
                          wanted.begin() + static_cast<std::ptrdiff_t>(begin));
                ASSERT_TRUE(same_outputs(output, wanted));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, OnEachTarget, testing::ValuesIn(all_vector_targets()),
                         target_name);

}  // namespace
}  // namespace veltrim
