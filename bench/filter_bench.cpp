#include <benchmark/benchmark.h>

#include "filter/fir_filter.hpp"
#include "filter/lowpass_design.hpp"

namespace veltrim {
namespace {

void BM_DesignLowpassTaps(benchmark::State& state)
{
    const auto taps = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        FloatSeries out;
        design_lowpass_taps(taps, 0.1F, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DesignLowpassTaps)->Arg(32)->Arg(1000);

// Arguments: tap count, sample count.  Items are samples.
void BM_FirFilter(benchmark::State& state)
{
    FloatSeries taps;
    design_lowpass_taps(static_cast<std::int32_t>(state.range(0)), 0.1F, taps);
    FloatSeries input(static_cast<std::size_t>(state.range(1)));
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i % 97) * 0.25F - 12.0F;
    FloatSeries output(input.size(), 0.0F);
    for (auto _ : state) {
        fir_filter(taps, input, output);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
    state.counters["MAC/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0) * state.range(1)),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirFilter)
    ->Args({32, 1000})
    ->Args({64, 10000})
    ->Args({1000, 3000})
    ->Args({1000, 100000});

}  // namespace
}  // namespace veltrim
