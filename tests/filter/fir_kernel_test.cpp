// Every dispatch path of the filter, and its threads, held to the plain
// filter bit for bit.

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filter/fir_filter.hpp"
#include "filter/fir_filter_plain.hpp"
#include "filter/fir_threads.hpp"
#include "filter/kernels/fir_kernel.hpp"
#include "filter/kernels/fir_paths.hpp"
#include "support/reference_vectors.hpp"
#include "support/uniform_series.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

using test::bit_patterns;
using test::load_reference_series;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

std::string hex_bits(float value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x",
                  static_cast<unsigned>(std::bit_cast<std::uint32_t>(value)));
    return text;
}

// Bit for bit, except that any not-a-number matches any other: which of two
// not-a-numbers an addition passes on is the compiler's choice.
testing::AssertionResult same_outputs(const FloatSeries& actual, const FloatSeries& expected)
{
    if (actual.size() != expected.size())
        return testing::AssertionFailure()
               << actual.size() << " outputs instead of " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(actual[i]) && std::isnan(expected[i]))
            continue;
        if (std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]))
            return testing::AssertionFailure()
                   << "output " << i << " is " << hex_bits(actual[i]) << " (" << actual[i]
                   << "), not " << hex_bits(expected[i]) << " (" << expected[i] << ")";
    }
    return testing::AssertionSuccess();
}

// Values that trip up a filter that reorders, pads or fuses: mostly
// ordinary numbers, salted with signed zeros, subnormals, values near the
// top of the range and, where asked, infinities and not-a-numbers.
FloatSeries adversarial_series(std::size_t count, std::uint32_t seed, float scale,
                               bool non_finite)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> ordinary(-scale, scale);
    std::uniform_int_distribution<int> kind(0, 999);
    std::uniform_int_distribution<std::uint32_t> mantissa(1, 0x7FFFFF);
    std::uniform_real_distribution<float> huge(1.0e37F, 3.4e38F);
    FloatSeries series(count);
    for (float& value : series) {
        const int k = kind(generator);
        const float sign = (k % 2 == 0) ? 1.0F : -1.0F;
        if (k < 20)
            value = -0.0F;
        else if (k < 40)
            value = 0.0F;
        else if (k < 70)
            value = sign * std::bit_cast<float>(mantissa(generator));
        else if (k < 90)
            value = sign * huge(generator);
        else if (non_finite && k < 95)
            value = sign * infinity;
        else if (non_finite && k < 98)
            value = not_a_number;
        else
            value = ordinary(generator);
    }
    return series;
}

FloatSeries plain_outputs(const FloatSeries& taps, const FloatSeries& input)
{
    FloatSeries output(input.size(), 0.0F);
    fir_filter_plain(taps, input, output);
    return output;
}

// As a run filters: with the kernels' scratch from the heap.
FloatSeries filtered(const FloatSeries& taps, const FloatSeries& input)
{
    FloatSeries output(input.size(), 0.0F);
    const FirScratch scratch = fir_scratch_for(input.size(), taps.size());
    fir_filter(taps, input, output, scratch);
    return output;
}

// Without scratch, or with too few slots, as when its memory could not be
// had.
FloatSeries filtered_without_scratch(const FloatSeries& taps, const FloatSeries& input)
{
    FloatSeries output(input.size(), 0.0F);
    fir_filter(taps, input, output);
    return output;
}

struct Shape {
    std::size_t taps;
    std::size_t samples;
};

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

// Runs each test once per dispatch path, forced, and skips the paths this
// processor or build lacks.
class OnEachPath : public testing::TestWithParam<FirPath> {
protected:
    void SetUp() override
    {
        if (!fir_force_path(GetParam()))
            GTEST_SKIP() << "this processor or build has no " << fir_path_name(GetParam())
                         << " path";
    }
    void TearDown() override { fir_use_best_path(); }
};

std::string path_name(const testing::TestParamInfo<FirPath>& info)
{
    return fir_path_name(info.param);
}

TEST_P(OnEachPath, TheForcedPathIsTheOneInForce)
{
    EXPECT_EQ(fir_active_path(), GetParam());
}

TEST_P(OnEachPath, MatchesTheReferenceOutputBitForBit)
{
    const FloatSeries taps = load_reference_series("vectors/taps_n32_fc0.1.txt");
    const FloatSeries input = load_reference_series("vectors/fir_in_200.txt");
    EXPECT_EQ(bit_patterns(filtered(taps, input)),
              bit_patterns(load_reference_series("vectors/fir_out_200_taps_n32_fc0.1.txt")));
}

TEST_P(OnEachPath, EqualsThePlainFilterOnEveryShape)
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

TEST_P(OnEachPath, TapsThatMeetNoSampleLeaveNoTrace)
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

TEST_P(OnEachPath, KernelWritesExactlyTheOutputsItIsGiven)
{
    const FirKernel kernel = fir_path_kernel(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Paths, OnEachPath, testing::ValuesIn(fir_paths), path_name);

TEST(FirPaths, TheBaselineIsAlwaysThereAndTheBestIsSupported)
{
    EXPECT_TRUE(fir_path_supported(FirPath::baseline));
    EXPECT_TRUE(fir_path_supported(fir_best_path()));
    EXPECT_EQ(fir_active_path(), fir_best_path());
}

TEST(FirPaths, AnUnsupportedPathIsRefusedAndChangesNothing)
{
    for (const FirPath path : fir_paths) {
        if (fir_path_supported(path))
            continue;
        EXPECT_FALSE(fir_force_path(path));
        EXPECT_EQ(fir_active_path(), fir_best_path());
    }
#if !defined(__x86_64__)
    EXPECT_FALSE(fir_path_supported(FirPath::avx2));
    EXPECT_FALSE(fir_path_supported(FirPath::avx512));
#endif
}

// Thread starts seen by the counting creators below.
std::size_t start_requests = 0;

int counting_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    ++start_requests;
    return pthread_create(thread, attributes, start, argument);
}

int failing_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    ++start_requests;
    return EAGAIN;
}

int every_other_fails_create(pthread_t* thread, const pthread_attr_t* attributes,
                             void* (*start)(void*), void* argument)
{
    ++start_requests;
    if (start_requests % 2 == 0)
        return EAGAIN;
    return pthread_create(thread, attributes, start, argument);
}

// Puts a threading policy in force for one test and the default back after.
class Threaded : public testing::Test {
protected:
    void SetUp() override { start_requests = 0; }
    void TearDown() override
    {
        replace_fir_threading(default_fir_threading());
        fir_use_best_path();
    }

    // Threads from the first multiply-add on, as many as the processors.
    static void thread_everything(decltype(FirThreading::create_thread) create)
    {
        replace_fir_threading(FirThreading{0, 1, 0, 1, create});
    }

    // The default policy, its thread starts counted in start_requests.
    static FirThreading count_starts()
    {
        FirThreading counting = default_fir_threading();
        counting.create_thread = counting_create;
        replace_fir_threading(counting);
        return counting;
    }

    static bool several_processors() { return usable_processors() > 1; }
};

TEST_F(Threaded, EveryPathGivesTheBitsOfOneThread)
{
    thread_everything(counting_create);
    for (const FirPath path : fir_paths) {
        if (!fir_force_path(path)) {
            std::printf("skipping the %s path: this processor or build lacks it\n",
                        fir_path_name(path));
            continue;
        }
        for (const Shape& shape : {Shape{1000, 20000}, Shape{1000, 700}, Shape{2, 1},
                                   Shape{33, 1000}, Shape{129, 257 * 64 + 5}}) {
            SCOPED_TRACE(testing::Message() << fir_path_name(path) << ", " << shape.taps
                                            << " taps, " << shape.samples << " samples");
            const FloatSeries taps = adversarial_series(shape.taps, 21, 1.0F, false);
            const FloatSeries input = adversarial_series(shape.samples, 23, 100.0F, true);
            start_requests = 0;
            EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
            if (several_processors() && shape.samples >= 20000) {
                EXPECT_GT(start_requests, 0U);
            }
            EXPECT_LT(start_requests, usable_processors());
        }
    }
}

TEST_F(Threaded, APoolsThreadsGiveTheBitsOfOneThread)
{
    thread_everything(counting_create);
    const WorkerPool pool;
    for (const Shape& shape : {Shape{1000, 20000}, Shape{2, 1}, Shape{129, 257 * 64 + 5},
                               Shape{1000, 20000}}) {
        SCOPED_TRACE(testing::Message() << shape.taps << " taps, " << shape.samples << " samples");
        const FloatSeries taps = adversarial_series(shape.taps, 25, 1.0F, false);
        const FloatSeries input = adversarial_series(shape.samples, 27, 100.0F, true);
        EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
    }
    // The pool starts its threads once, for the first call that wants them.
    EXPECT_LT(start_requests, usable_processors());
    EXPECT_EQ(start_requests, pool.thread_count());
}

TEST_F(Threaded, ThreadsWithoutAScratchSlotGiveTheBitsOfOneThread)
{
    // Scratch for fewer threads than the call uses, as when the memory for
    // the rest could not be had: those without go the slower way.
    // Enough outputs that each thread's pieces hold whole strided chunks
    // (16 lanes of 128 outputs), which only a slot lets a kernel make.
    thread_everything(counting_create);
    const FloatSeries taps = adversarial_series(1000, 29, 1.0F, false);
    const std::size_t threads = std::min<std::size_t>(usable_processors(), max_worker_helpers + 1);
    const std::size_t outputs = std::size_t{2048} * 8 * threads + 999;
    const FloatSeries input = adversarial_series(outputs, 31, 100.0F, true);
    const FloatSeries expected = plain_outputs(taps, input);
    for (const std::size_t slots : {std::size_t{0}, std::size_t{1}, std::size_t{2},
                                    usable_processors()}) {
        SCOPED_TRACE(testing::Message() << slots << " slots");
        const FirScratch scratch(slots);
        ASSERT_EQ(scratch.slots(), slots);
        FloatSeries output(input.size(), 0.0F);
        fir_filter(taps, input, output, scratch);
        EXPECT_TRUE(same_outputs(output, expected));
    }
}

TEST_F(Threaded, NeverMoreThreadsThanTheProcessorsItMayRunOn)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3)
        GTEST_SKIP() << "fewer than three usable processors: nothing to narrow";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &two);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(usable_processors(), 2U);

    thread_everything(counting_create);
    const FloatSeries taps = adversarial_series(1000, 61, 1.0F, false);
    const FloatSeries input = adversarial_series(20000, 63, 100.0F, true);
    const FloatSeries output = filtered(taps, input);
    const std::size_t requests = start_requests;
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(requests, 1U);
    EXPECT_TRUE(same_outputs(output, plain_outputs(taps, input)));
}

TEST_F(Threaded, ThreadsThatCannotStartLeaveTheirWorkToTheCallingThread)
{
    if (!several_processors())
        GTEST_SKIP() << "one usable processor: no thread is ever started";
    const FloatSeries taps = adversarial_series(1000, 31, 1.0F, false);
    const FloatSeries input = adversarial_series(30000, 33, 100.0F, true);
    const FloatSeries expected = plain_outputs(taps, input);
    for (const auto create : {failing_create, every_other_fails_create}) {
        thread_everything(create);
        start_requests = 0;
        EXPECT_TRUE(same_outputs(filtered(taps, input), expected));
        EXPECT_NE(start_requests, 0U);
    }
}

TEST_F(Threaded, ADeviceTableNeverStartsAThread)
{
    // The largest table a run is likely to see: a few thousand values and
    // 1000 taps, padded by 1000 at each end.
    count_starts();
    const FloatSeries taps = adversarial_series(1000, 41, 1.0F, false);
    const FloatSeries input = adversarial_series(5000 + 2000, 43, 100.0F, false);
    EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
    EXPECT_EQ(start_requests, 0U);
}

// A kernel that writes nothing and notes the threads it ran on.  When
// `wait_for_a_second_thread` is set, its first piece waits (a minute at
// most) until another thread has taken one, so that a quick caller cannot
// take every piece before a helper wakes.
std::mutex kernel_threads_lock;
std::set<pthread_t> kernel_threads;
bool wait_for_a_second_thread = false;

void noting_kernel(const FirSpan&, std::size_t, std::size_t)
{
    {
        const std::lock_guard<std::mutex> held(kernel_threads_lock);
        kernel_threads.insert(pthread_self());
    }
    for (int wait = 0; wait_for_a_second_thread && wait < 60000; ++wait) {
        {
            const std::lock_guard<std::mutex> held(kernel_threads_lock);
            if (kernel_threads.size() > 1)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The threads that run_fir_kernel used for `outputs` outputs of 32 taps.
std::size_t threads_used_for(std::size_t outputs, bool wait_for_helpers = false)
{
    kernel_threads.clear();
    wait_for_a_second_thread = wait_for_helpers;
    const FirSpan span{nullptr, 32, nullptr, nullptr, nullptr};
    run_fir_kernel(noting_kernel, span, outputs);
    return kernel_threads.size();
}

TEST_F(Threaded, ThreadsAlreadyRunningTakePartInSmallerCalls)
{
    if (!several_processors())
        GTEST_SKIP() << "one usable processor: no thread is ever started";
    count_starts();
    // A million values and 32 taps: below the threshold for starting threads.
    constexpr std::size_t outputs = 1'000'000;
    EXPECT_EQ(threads_used_for(outputs), 1U);

    const WorkerPool pool;
    EXPECT_EQ(threads_used_for(outputs), 1U) << "a pool without threads";
    // The pool's threads, started by an earlier step of the run.
    run_on_threads(2, [](void*) {}, nullptr, pthread_create);
    const std::size_t running = pool.thread_count();
    start_requests = 0;
    EXPECT_GT(threads_used_for(outputs, true), 1U);
    EXPECT_LE(kernel_threads.size(), running + 1);
    EXPECT_EQ(start_requests, 0U);
    // A device table stays on the calling thread all the same.
    EXPECT_EQ(threads_used_for(7000), 1U);
}

TEST_F(Threaded, AVeryLargeCallUsesTheProcessors)
{
    if (!several_processors())
        GTEST_SKIP() << "one usable processor: no thread is ever started";
    const FirThreading counting = count_starts();
    // Just past the threshold, with 1000 taps.
    const std::size_t samples = counting.min_threaded_macs / 1000 + 1;
    const FloatSeries taps = adversarial_series(1000, 51, 1.0F, false);
    const FloatSeries input = adversarial_series(samples, 53, 100.0F, false);
    EXPECT_TRUE(same_outputs(filtered(taps, input), plain_outputs(taps, input)));
    EXPECT_GT(start_requests, 0U);
    EXPECT_LT(start_requests, usable_processors());
}

}  // namespace
}  // namespace veltrim
