#include "filter/fir_filter.hpp"
#include "filter/fir_filter_plain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "support/filter_outputs.hpp"
#include "support/reference_vectors.hpp"
#include "support/uniform_series.hpp"

namespace veltrim {
namespace {

using test::bit_patterns;
using test::load_reference_series;

// The filter written as the plain sum it must equal bit for bit: for every
// output, the products from the highest tap that meets a sample down to tap
// 0, each rounded to float, added one by one.  Only outputs that have not
// yet seen a full set of samples start from +0.0.
FloatSeries plain_fir(const FloatSeries& h, const FloatSeries& x)
{
    const std::size_t last = h.size() - 1;
    FloatSeries y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        float sum = 0.0F;
        std::size_t k = i;
        if (i >= last) {
            k = last;
            sum = h[last] * x[i - last];
        } else {
            sum = sum + h[k] * x[i - k];
        }
        while (k-- > 0)
            sum = sum + h[k] * x[i - k];
        y[i] = sum;
    }
    return y;
}

// fir_filter and the plain twin it is held to: both must pass each test of
// this suite.
struct NamedFilter {
    const char* name;
    void (*filter)(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output);
};

void PrintTo(const NamedFilter& f, std::ostream* out)
{
    *out << f.name;
}

std::string filter_name(const testing::TestParamInfo<NamedFilter>& param)
{
    return param.param.name;
}

class EachFilter : public testing::TestWithParam<NamedFilter> {};

TEST_P(EachFilter, MatchesTheReferenceOutputBitForBit)
{
    const FloatSeries taps = load_reference_series("vectors/taps_n32_fc0.1.txt");
    const FloatSeries input = load_reference_series("vectors/fir_in_200.txt");
    FloatSeries output(input.size(), 0.0F);
    GetParam().filter(taps, input, output);
    EXPECT_EQ(bit_patterns(output), bit_patterns(load_reference_series(
                                        "vectors/fir_out_200_taps_n32_fc0.1.txt")));
}

INSTANTIATE_TEST_SUITE_P(Filters, EachFilter,
                         testing::Values(NamedFilter{"fir_filter", fir_filter},
                                         NamedFilter{"fir_filter_plain", fir_filter_plain}),
                         filter_name);

using test::Shape;

class FirAgainstPlainSum : public testing::TestWithParam<Shape> {};

TEST_P(FirAgainstPlainSum, EqualsThePlainSumBitForBitOnEveryCall)
{
    const Shape shape = GetParam();
    const FloatSeries taps = test::uniform_series(shape.taps, 7, 1.0F);
    const FloatSeries input = test::uniform_series(shape.samples, 11, 100.0F);
    const FloatSeries expected = plain_fir(taps, input);

    FloatSeries output(input.size(), 0.0F);
    fir_filter(taps, input, output);
    EXPECT_EQ(bit_patterns(output), bit_patterns(expected));
    // The state starts from rest on every call.
    fir_filter(taps, input, output);
    EXPECT_EQ(bit_patterns(output), bit_patterns(expected));

    // The twin that the fast paths are tested against is itself this sum.
    FloatSeries plain_output(input.size(), 0.0F);
    fir_filter_plain(taps, input, plain_output);
    EXPECT_EQ(bit_patterns(plain_output), bit_patterns(expected));

    // Any stretch of the outputs alone, the rest left as it was.
    const std::size_t count = input.size();
    for (const auto& [first, last] : {std::pair{count / 3, count - count / 5},
                                      std::pair{count / 2, count}, std::pair{std::size_t{0}, count}}) {
        if (first >= last)
            continue;
        FloatSeries part(count, 7.0F);
        fir_filter_outputs(taps, input, part, first, last);
        FloatSeries wanted(count, 7.0F);
        std::copy(expected.begin() + static_cast<std::ptrdiff_t>(first),
                  expected.begin() + static_cast<std::ptrdiff_t>(last),
                  wanted.begin() + static_cast<std::ptrdiff_t>(first));
        EXPECT_EQ(bit_patterns(part), bit_patterns(wanted)) << first << " to " << last;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FirAgainstPlainSum, testing::Values(
    Shape{2, 50}, Shape{3, 50}, Shape{32, 0}, Shape{32, 1}, Shape{32, 20},
    Shape{32, 31}, Shape{32, 32}, Shape{64, 500}, Shape{999, 2500},
    Shape{1000, 999}, Shape{1000, 3000}));

TEST(FirFilter, ImpulseGivesTheTapsThenZeros)
{
    const FloatSeries taps = load_reference_series("vectors/taps_n64_fc0.25.txt");
    FloatSeries input(100, 0.0F);
    input[0] = 1.0F;
    FloatSeries output(input.size(), -1.0F);
    fir_filter(taps, input, output);
    EXPECT_EQ(bit_patterns(FloatSeries(output.begin(), output.begin() + 64)),
              bit_patterns(taps));
    EXPECT_EQ(bit_patterns(FloatSeries(output.begin() + 64, output.end())),
              bit_patterns(FloatSeries(36, 0.0F)));
}

TEST(FirFilter, FirstOutputAddsTheZeroState)
{
    // -0.0 + +0.0 is +0.0: the first product is not taken as it stands.
    const FloatSeries taps = {1.0F, 0.5F};
    const FloatSeries input = {-0.0F, 2.0F};
    FloatSeries output(2, 9.0F);
    fir_filter(taps, input, output);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(output[0]), 0U);
    EXPECT_EQ(output[1], 2.0F);
}

TEST(FirFilter, CallsOutsideItsLimitsLeaveTheOutputUntouched)
{
    const FloatSeries input = {1.0F, 2.0F, 3.0F};
    const FloatSeries untouched = {5.0F, 5.0F, 5.0F};

    for (const auto filter : {fir_filter, fir_filter_plain}) {
        FloatSeries output = untouched;
        filter(FloatSeries{1.0F}, input, output);
        EXPECT_EQ(output, untouched);
        filter(FloatSeries(fir_max_taps + 1, 0.001F), input, output);
        EXPECT_EQ(output, untouched);
        FloatSeries short_output = {5.0F, 5.0F};
        filter(FloatSeries{1.0F, 1.0F}, input, short_output);
        EXPECT_EQ(short_output, (FloatSeries{5.0F, 5.0F}));
        FloatSeries same = input;
        filter(FloatSeries{1.0F, 1.0F}, same, same);
        EXPECT_EQ(same, input);
    }
    // A stretch of outputs is taken only within the input.
    FloatSeries part = untouched;
    fir_filter_outputs(FloatSeries{1.0F, 1.0F}, input, part, 1, 4);
    EXPECT_EQ(part, untouched);
    fir_filter_outputs(FloatSeries{1.0F}, input, part, 0, 3);
    EXPECT_EQ(part, untouched);
    // The limits themselves are taken.
    FloatSeries output = untouched;
    fir_filter(FloatSeries(fir_max_taps, 0.5F), input, output);
    EXPECT_EQ(output, (FloatSeries{0.5F, 1.5F, 3.0F}));
}

}  // namespace
}  // namespace veltrim
