#pragma once

// The filter kernel, written once for any vector width.  Each file that
// builds a vector target includes this and compiles it for that target's
// instruction set.  Everything here has internal linkage, so that a copy
// compiled for a wider instruction set can never be merged at link time into
// a target that runs on a processor without it.
//
// Output i is the running float sum of the transposed form: for i >= N-1 it
// starts from h[N-1]*x[i-N+1] and adds h[k]*x[i-k] for k = N-2 down to 0;
// for i < N-1 it starts from +0.0 and adds h[k]*x[i-k] for k = i down to 0.
// Each product is rounded to float before it is added (the build forbids
// contraction into fused multiply-adds).  Outputs do not depend on one
// another, so vector lane j simply computes output i+j in that same order;
// every lane is an ordinary float multiply and add, and the result is the
// same bits whatever the width.
//
// One thing no target controls: when two not-a-numbers meet in an addition,
// which payload and sign survive depends on the operand order the compiler
// picks, and it may swap the operands of an IEEE addition.  Targets therefore
// agree bit for bit on every output that is a number, and on not-a-number
// for not-a-number.
//
// The outputs below N-1 never see a full set of samples.  Padding the input
// with zeros in front would not be exact for them, because h*0 is -0 or
// not-a-number for some taps; their lanes instead leave out every tap their
// output has not reached (early_blocks).

#include <cstddef>
#include <utility>

#include "common/tap_limits.hpp"
#include "filter/kernels/fir_kernel.hpp"

namespace veltrim {
namespace {

template <std::size_t Lanes>
struct LaneVector {
    typedef float type __attribute__((vector_size(Lanes * sizeof(float))));
};

// Lane numbers and lane masks for LaneVector<Lanes>.
template <std::size_t Lanes>
struct LaneIndexVector {
    typedef int type __attribute__((vector_size(Lanes * sizeof(int))));
};

template <std::size_t Lanes>
[[gnu::always_inline]] inline typename LaneVector<Lanes>::type load_lanes(const float* from)
{
    typename LaneVector<Lanes>::type lanes;
    __builtin_memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

template <std::size_t Lanes>
[[gnu::always_inline]] inline void store_lanes(float* to, typename LaneVector<Lanes>::type lanes)
{
    __builtin_memcpy(to, &lanes, sizeof lanes);
}

template <std::size_t Lanes, std::size_t... Lane>
[[gnu::always_inline]] inline typename LaneVector<Lanes>::type
broadcast_lanes(float value, std::index_sequence<Lane...>)
{
    const typename LaneVector<Lanes>::type first = {value};
    return __builtin_shufflevector(first, first, (static_cast<void>(Lane), 0)...);
}

// Every lane a copy of `value`, bits and all.  (Adding it to a zero
// vector would turn -0 into +0.)
template <std::size_t Lanes>
[[gnu::always_inline]] inline typename LaneVector<Lanes>::type broadcast_lanes(float value)
{
    return broadcast_lanes<Lanes>(value, std::make_index_sequence<Lanes>{});
}

// Outputs that have not yet seen N samples, i < N-1, one at a time.
inline void early_outputs(const FirSpan& span, std::size_t begin, std::size_t end)
{
    const float* h = span.taps;
    const float* x = span.input;
    for (std::size_t i = begin; i < end; ++i) {
        float sum = 0.0F;
        for (std::size_t k = i + 1; k-- > 0;)
            sum = h[k] * x[i - k] + sum;
        span.output[i] = sum;
    }
}

// Outputs begin .. end-1, all below N-1, `Lanes` * `Accumulators` at a
// time.  The lanes of one block start their sums at different taps: while a
// lane's output has not yet reached tap k, its sum is kept as it is, so that
// each lane still starts from +0.0 at its own highest tap.  The samples
// those kept lanes would have read lie before x[0]; they are read from
// `early_x`, a copy of x[0] .. x[Lanes * Accumulators - 1] (zeros past the
// input's end) with as many zeros before it, and the products made from them
// are thrown away.
template <std::size_t Lanes, std::size_t Accumulators>
[[gnu::always_inline]] inline std::size_t early_blocks(const FirSpan& span, std::size_t begin,
                                                       std::size_t end, const float* early_x)
{
    using Lane = typename LaneVector<Lanes>::type;
    using LaneIndex = typename LaneIndexVector<Lanes>::type;
    constexpr std::size_t block = Lanes * Accumulators;
    LaneIndex lane_index = {};
    for (std::size_t j = 0; j < Lanes; ++j)
        lane_index[j] = static_cast<int>(j);
    const float* h = span.taps;
    std::size_t i = begin;
    for (; end - i >= block; i += block) {
        Lane sum[Accumulators] = {};
        // Taps no lane of the block has passed yet: lane j of sum[a]
        // (output i + a*Lanes + j) takes tap k once k - i - a*Lanes <= j.
        for (std::size_t k = i + block - 1; k > i; --k) {
            const Lane tap = broadcast_lanes<Lanes>(h[k]);
#pragma GCC unroll 16
            for (std::size_t a = 0; a < Accumulators; ++a) {
                const auto lane_zero_sample = static_cast<std::ptrdiff_t>(i + a * Lanes) -
                                              static_cast<std::ptrdiff_t>(k);
                const int lead = static_cast<int>(k - i) - static_cast<int>(a * Lanes);
                const LaneIndex reached = lane_index >= lead;
                const Lane product = tap * load_lanes<Lanes>(early_x + lane_zero_sample);
                sum[a] = reached ? product + sum[a] : sum[a];
            }
        }
        // From tap i down, every lane has a sample.
        for (std::size_t k = i + 1; k-- > 0;) {
            const Lane tap = broadcast_lanes<Lanes>(h[k]);
            const float* samples = span.input + (i - k);
#pragma GCC unroll 16
            for (std::size_t a = 0; a < Accumulators; ++a)
                sum[a] = tap * load_lanes<Lanes>(samples + a * Lanes) + sum[a];
        }
#pragma GCC unroll 16
        for (std::size_t a = 0; a < Accumulators; ++a)
            store_lanes<Lanes>(span.output + i + a * Lanes, sum[a]);
    }
    return i;
}

// One output with a full set of samples, i >= N-1.
inline float full_output(const FirSpan& span, std::size_t i)
{
    const float* h = span.taps;
    const float* x = span.input;
    const std::size_t last = span.tap_count - 1;
    float sum = h[last] * x[i - last];
    for (std::size_t k = last; k-- > 0;)
        sum = h[k] * x[i - k] + sum;
    return sum;
}

// Outputs begin .. end-1, all with a full set of samples, `Lanes` *
// `Accumulators` at a time: several independent sums in flight hide the
// latency of the additions.
template <std::size_t Lanes, std::size_t Accumulators>
[[gnu::always_inline]] inline std::size_t full_blocks(const FirSpan& span, std::size_t begin,
                                                      std::size_t end)
{
    using Lane = typename LaneVector<Lanes>::type;
    constexpr std::size_t block = Lanes * Accumulators;
    const float* h = span.taps;
    const std::size_t last = span.tap_count - 1;
    std::size_t i = begin;
    for (; end - i >= block; i += block) {
        Lane sum[Accumulators];
        const float* oldest = span.input + (i - last);
        const Lane first_tap = broadcast_lanes<Lanes>(h[last]);
#pragma GCC unroll 16
        for (std::size_t a = 0; a < Accumulators; ++a)
            sum[a] = first_tap * load_lanes<Lanes>(oldest + a * Lanes);
        for (std::size_t k = last; k-- > 0;) {
            const Lane tap = broadcast_lanes<Lanes>(h[k]);
            const float* samples = span.input + (i - k);
#pragma GCC unroll 16
            for (std::size_t a = 0; a < Accumulators; ++a)
                sum[a] = tap * load_lanes<Lanes>(samples + a * Lanes) + sum[a];
        }
#pragma GCC unroll 16
        for (std::size_t a = 0; a < Accumulators; ++a)
            store_lanes<Lanes>(span.output + i + a * Lanes, sum[a]);
    }
    return i;
}

// Outputs from `begin` on, all with a full set of samples, in chunks of
// `Lanes` * `Rows`: lane j of a chunk that starts at c computes outputs
// c + j*Rows .. c + j*Rows + Rows-1.  The chunk's samples are first copied
// into rows, row m holding in lane j the sample lane j meets at row m, so
// that every vector the sums read is one aligned row instead of an
// unaligned run of samples that often spans two cache lines.  Each output
// is still its own running sum over the taps in the same order.  Returns
// where the chunks stopped.  The rows take (Rows + 999) * Lanes floats and
// the finished sums Rows * Lanes more, 80 KB at 16 lanes: they live in the
// span's scratch, and without one no chunk is made.
template <std::size_t Lanes, std::size_t Accumulators, std::size_t Rows>
[[gnu::always_inline]] inline std::size_t strided_chunks(const FirSpan& span, std::size_t begin,
                                                         std::size_t end)
{
    static_assert(Rows % Accumulators == 0);
    using Lane = typename LaneVector<Lanes>::type;
    constexpr std::size_t chunk = Lanes * Rows;
    constexpr std::size_t most_rows = Rows + static_cast<std::size_t>(max_taps) - 1;
    static_assert((most_rows + Rows) * Lanes <= fir_kernel_scratch_floats);
    if (span.tap_count > static_cast<std::size_t>(max_taps) || span.scratch == nullptr)
        return begin;

    // The scratch is raw memory given to vectors whose alignment it has.
    Lane* const samples = static_cast<Lane*>(__builtin_assume_aligned(span.scratch, sizeof(Lane)));
    Lane* const sums = samples + most_rows;
    const float* h = span.taps;
    const std::size_t last = span.tap_count - 1;
    const std::size_t row_count = Rows + last;
    std::size_t c = begin;
    for (; end - c >= chunk; c += chunk) {
        // Row m, lane j: x[c + j*Rows + m - last].
        const float* first = span.input + (c - last);
        for (std::size_t m = 0; m < row_count; ++m) {
            for (std::size_t j = 0; j < Lanes; ++j)
                samples[m][j] = first[j * Rows + m];
        }
        for (std::size_t t = 0; t < Rows; t += Accumulators) {
            Lane sum[Accumulators];
            const Lane first_tap = broadcast_lanes<Lanes>(h[last]);
#pragma GCC unroll 16
            for (std::size_t a = 0; a < Accumulators; ++a)
                sum[a] = first_tap * samples[t + a];
            for (std::size_t k = last; k-- > 0;) {
                const Lane tap = broadcast_lanes<Lanes>(h[k]);
                const Lane* row = samples + (t + last - k);
#pragma GCC unroll 16
                for (std::size_t a = 0; a < Accumulators; ++a)
                    sum[a] = tap * row[a] + sum[a];
            }
#pragma GCC unroll 16
            for (std::size_t a = 0; a < Accumulators; ++a)
                sums[t + a] = sum[a];
        }
        for (std::size_t j = 0; j < Lanes; ++j) {
            float* out = span.output + c + j * Rows;
            for (std::size_t t = 0; t < Rows; ++t)
                out[t] = sums[t][j];
        }
    }
    return c;
}

template <std::size_t Lanes, std::size_t Accumulators>
void fir_outputs(const FirSpan& span, std::size_t begin, std::size_t end)
{
    const std::size_t last = span.tap_count - 1;
    const std::size_t early_end = end < last ? end : last;
    if (begin < early_end) {
        constexpr std::size_t block = Lanes * Accumulators;
        // Every output below early_end reads only samples below it.
        float early[2 * block] = {};
        for (std::size_t j = 0; j < block && j < early_end; ++j)
            early[block + j] = span.input[j];
        begin = early_blocks<Lanes, Accumulators>(span, begin, early_end, early + block);
        begin = early_blocks<Lanes, 1>(span, begin, early_end, early + block);
        early_outputs(span, begin, early_end);
        begin = early_end;
    }
    if (begin >= end)
        return;
    begin = strided_chunks<Lanes, Accumulators, 128>(span, begin, end);
    begin = full_blocks<Lanes, Accumulators>(span, begin, end);
    begin = full_blocks<Lanes, 1>(span, begin, end);
    for (; begin < end; ++begin)
        span.output[begin] = full_output(span, begin);
}

}  // namespace
}  // namespace veltrim
