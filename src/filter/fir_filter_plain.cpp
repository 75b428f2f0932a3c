#include "filter/fir_filter_plain.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/float_evaluation.hpp"
#include "filter/fir_filter.hpp"

namespace veltrim {
namespace {

// Moves the state on by one sample: next[k-1] = h[k]*sample + state[k] for
// k = 1 .. last-1, and next[last-1] = h[last]*sample.  The buffers never
// overlap, which lets the compiler run the loop on vector lanes; every lane
// still rounds its product and its sum on its own.
void advance_state(const float* __restrict taps, float sample,
                   const float* __restrict state, float* __restrict next,
                   std::size_t last)
{
    for (std::size_t k = 1; k < last; ++k)
        next[k - 1] = taps[k] * sample + state[k];
    next[last - 1] = taps[last] * sample;
}

}  // namespace

void fir_filter_plain(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output)
{
    const std::size_t tap_count = taps.size();
    if (tap_count < fir_min_taps || tap_count > fir_max_taps || &input == &output ||
        output.size() != input.size())
        return;

    // state[j] holds what the samples seen so far add to output i+j.
    std::array<float, fir_max_taps - 1> first_buffer;
    std::array<float, fir_max_taps - 1> second_buffer;
    const std::size_t last = tap_count - 1;
    std::fill_n(first_buffer.begin(), last, 0.0F);
    std::fill_n(second_buffer.begin(), last, 0.0F);
    float* state = first_buffer.data();
    float* next = second_buffer.data();

    const float* h = taps.data();
    const float* x = input.data();
    float* y = output.data();
    for (std::size_t i = 0; i < input.size(); ++i) {
        const float sample = x[i];
        y[i] = h[0] * sample + state[0];
        advance_state(h, sample, state, next, last);
        std::swap(state, next);
    }
}

}  // namespace veltrim
