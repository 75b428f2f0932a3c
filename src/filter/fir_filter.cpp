/*
 * Checks a filter call's limits and runs it on the kernel of the active vector target. Both
 * fir_filter overloads share filter_with, where run_fir_kernel may split the outputs over threads;
 * fir_filter_outputs calls the kernel directly. A refused call returns without any report.
 */
#include "filter/fir_filter.hpp"

#include "common/float_evaluation.hpp"
#include "filter/fir_threads.hpp"
#include "filter/kernels/vector_targets.hpp"

namespace veltrim {

namespace {

void filter_with(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output,
                 const FirScratch* scratch)
{
    const std::size_t tap_count = taps.size();
    if (tap_count < fir_min_taps || tap_count > fir_max_taps || &input == &output ||
        output.size() != input.size())
        return;
    if (input.empty())
        return;
    // The null is the scratch: run_fir_kernel sets a slot in each thread's own copy of the span.
    const FirSpan span{taps.data(), tap_count, input.data(), output.data(), nullptr};
    run_fir_kernel(vector_target_kernel(active_vector_target()), span, input.size(), scratch);
}

}  // namespace

void fir_filter(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output)
{
    filter_with(taps, input, output, nullptr);
}

void fir_filter(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output,
                const FirScratch& scratch)
{
    filter_with(taps, input, output, &scratch);
}

void fir_filter_outputs(const FloatSeries& taps, const FloatSeries& input, FloatSeries& output,
                        std::size_t first, std::size_t last)
{
    const std::size_t tap_count = taps.size();
    // An empty input ends here too: last can then only be 0, and first is never below it.
    if (tap_count < fir_min_taps || tap_count > fir_max_taps || &input == &output ||
        output.size() != input.size() || last > input.size() || first >= last)
        return;
    const FirSpan span{taps.data(), tap_count, input.data(), output.data(), nullptr};
    vector_target_kernel(active_vector_target())(span, first, last);
}

FirScratch fir_scratch_for(std::size_t sample_count, std::size_t tap_count)
{
    // The count includes the calling thread, so even an unthreaded call asks for one slot.
    return FirScratch(fir_thread_count(sample_count, tap_count));
}

}  // namespace veltrim
