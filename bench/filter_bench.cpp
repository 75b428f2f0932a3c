#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/seam.hpp"
#include "filter/fir_filter.hpp"
#include "filter/fir_scratch.hpp"
#include "filter/fir_threads.hpp"
#include "filter/kernels/fir_kernel.hpp"
#include "filter/kernels/vector_targets.hpp"
#include "filter/lowpass_design.hpp"
#include "threads/threading_policy.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

void BM_DesignLowpassTaps(benchmark::State& state)
{
    const auto taps = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        // A new series on each pass, so the cost of growing it is part of the time.
        FloatSeries out;
        design_lowpass_taps(taps, 0.1F, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DesignLowpassTaps)->Arg(32)->Arg(1000);

struct FilterData {
    FloatSeries taps;
    FloatSeries input;
    FloatSeries output;

    FilterData(std::int64_t tap_count, std::int64_t sample_count)
        : input(static_cast<std::size_t>(sample_count)),
          output(static_cast<std::size_t>(sample_count), 0.0F)
    {
        design_lowpass_taps(static_cast<std::int32_t>(tap_count), 0.1F, taps);
        // A sawtooth with a period of 97 samples: sample 0 is -12, sample 96 is 96 * 0.25 - 12 =
        // 12, and sample 97 is -12 again.
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(i % 97) * 0.25F - 12.0F;
    }
};

void count_macs(benchmark::State& state, std::int64_t taps, std::int64_t samples)
{
    state.SetItemsProcessed(state.iterations() * samples);
    // The counter holds the total over all iterations, and kIsRate divides it by the measured
    // time. With 1000 taps and 1,000,000 samples, one iteration adds 1,000,000,000.
    state.counters["MAC/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * taps * samples), benchmark::Counter::kIsRate);
}

// The whole call as the tool makes it: the best vector target, a scratch
// slot for each thread, threads for large calls.  Arguments: tap count,
// sample count.  Items are samples.
void BM_FirFilter(benchmark::State& state)
{
    FilterData data(state.range(0), state.range(1));
    const FirScratch scratch = fir_scratch_for(data.input.size(), data.taps.size());
    for (auto _ : state) {
        fir_filter(data.taps, data.input, data.output, scratch);
        benchmark::DoNotOptimize(data.output.data());
        benchmark::ClobberMemory();
    }
    count_macs(state, state.range(0), state.range(1));
}
BENCHMARK(BM_FirFilter)
    ->Args({32, 1000})
    ->Args({64, 10000})
    ->Args({1000, 3000})
    ->Args({1000, 100000})
    ->Args({1000, 1000000})
    ->UseRealTime();

// The same on the threads a run's read left running, as for a table of
// 100,000 values read on four threads and padded for 1000 taps.
void BM_FirFilterOnTheReadsThreads(benchmark::State& state)
{
    const WorkerPool pool;
    run_on_threads(static_cast<std::size_t>(state.range(2)), [](void*) {}, nullptr,
                   threading_policy.get().create_thread);
    BM_FirFilter(state);
}
BENCHMARK(BM_FirFilterOnTheReadsThreads)->Args({1000, 102000, 3})->UseRealTime();

// One vector target on the calling thread alone.
void BM_FirKernel(benchmark::State& state, VectorTarget target)
{
    // Checked before the kernel is called: instructions that the processor lacks would end the
    // whole program.
    if (!vector_target_supported(target)) {
        const std::string missing = std::string("this processor has no ") + vector_target_name(target);
        state.SkipWithError(missing.c_str());
        return;
    }
    FilterData data(state.range(0), state.range(1));
    const FirScratch scratch(1);
    const FirSpan span{data.taps.data(), data.taps.size(), data.input.data(),
                       data.output.data(), scratch.slot(0)};
    const FirKernel kernel = vector_target_kernel(target);
    for (auto _ : state) {
        // One call covers every sample, from 0 to the input's length, so a single scratch slot is
        // enough.
        kernel(span, 0, data.input.size());
        benchmark::DoNotOptimize(data.output.data());
        benchmark::ClobberMemory();
    }
    count_macs(state, state.range(0), state.range(1));
}
BENCHMARK_CAPTURE(BM_FirKernel, baseline, VectorTarget::baseline)->Args({1000, 1000000});
BENCHMARK_CAPTURE(BM_FirKernel, avx2, VectorTarget::avx2)->Args({1000, 1000000});
BENCHMARK_CAPTURE(BM_FirKernel, avx512, VectorTarget::avx512)->Args({1000, 1000000});

// Where threads start to pay: the whole call with threads allowed from the
// first multiply-add, against the calling thread alone.  Arguments: tap
// count, sample count, 1 for threads, the least multiply-adds per thread.
void BM_FirThreadThreshold(benchmark::State& state)
{
    FilterData data(state.range(0), state.range(1));
    ThreadingPolicy threading = threading_policy.initial();
    threading.filter.min_threaded_macs = state.range(2) != 0 ? 0 : SIZE_MAX;
    threading.filter.min_macs_per_thread = static_cast<std::size_t>(state.range(3));
    const ScopedOverride forced(threading_policy, threading);
    for (auto _ : state) {
        fir_filter(data.taps, data.input, data.output);
        benchmark::DoNotOptimize(data.output.data());
        benchmark::ClobberMemory();
    }
    count_macs(state, state.range(0), state.range(1));
}
BENCHMARK(BM_FirThreadThreshold)
    ->ArgsProduct({{1000}, {16000, 32000, 64000, 128000, 256000, 1000000}, {0, 1},
                   {8'000'000, 32'000'000}})
    ->UseRealTime();

}  // namespace
}  // namespace veltrim
