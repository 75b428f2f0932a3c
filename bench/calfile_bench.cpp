#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "calfile/input/calfile_threading.hpp"
#include "calfile/reader/power_delta_reader.hpp"
#include "calfile/reader/value_text.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/power_delta_line.hpp"
#include "calfile/writer/power_delta_writer.hpp"

namespace veltrim {
namespace {

// The number text of the i-th element of the benchmark's calibration file:
// values of the kind a calibration table holds, a few digits of either sign,
// now and then a longer fraction.
std::string value_text(std::int64_t i)
{
    char number[64];
    const double value = static_cast<double>(i % 2001 - 1000) * 0.007;
    if (i % 7 == 0)
        std::snprintf(number, sizeof number, "%.9g", value * 1.0000001);
    else
        std::snprintf(number, sizeof number, "%g", value);
    return number;
}

// What the writer formats: smoothed values carry full float precision.
FloatSeries smoothed_values(std::int64_t count)
{
    FloatSeries values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(7.0 * std::sin(static_cast<double>(i) * 0.001));
    return values;
}

// A calibration file of `count` elements, one a line, in a directory of its
// own that is removed afterwards.  valid() is false when that directory could
// not be made: nothing is then written or removed anywhere else.
class CalibrationFixture {
public:
    explicit CalibrationFixture(std::int64_t count)
    {
        char pattern[] = "/tmp/veltrim-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        directory_ = pattern;
        source_ = directory_ + "/calibration.xml";
        target_ = directory_ + "/update.xml";
        std::ofstream out(source_, std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<calibration>\n  <table name=\"gain\">\n";
        for (std::int64_t i = 0; i < count; ++i)
            out << "    <power_delta>" << value_text(i) << "</power_delta>\n";
        out << "  </table>\n</calibration>\n";
        out.close();
        valid_ = static_cast<bool>(out);
        std::ifstream in(source_, std::ios::binary | std::ios::ate);
        bytes_ = static_cast<std::int64_t>(in.tellg());
    }
    ~CalibrationFixture()
    {
        if (directory_.empty())
            return;
        ::unlink(source_.c_str());
        ::unlink(target_.c_str());
        ::rmdir(directory_.c_str());
    }
    CalibrationFixture(const CalibrationFixture&) = delete;
    CalibrationFixture& operator=(const CalibrationFixture&) = delete;

    [[nodiscard]] bool valid() const { return valid_; }
    const char* source() const { return source_.c_str(); }
    const char* target() const { return target_.c_str(); }
    std::int64_t bytes() const { return bytes_; }

private:
    std::string directory_, source_, target_;
    bool valid_ = false;
    std::int64_t bytes_ = 0;
};

void BM_ReadPowerDeltas(benchmark::State& state)
{
    const CalibrationFixture file(state.range(0));
    if (!file.valid()) {
        state.SkipWithError("cannot make the calibration file");
        return;
    }
    for (auto _ : state) {
        FloatSeries values;
        if (!read_power_deltas(file.source(), values)) {
            state.SkipWithError("the reader found no value");
            break;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * file.bytes());
}
BENCHMARK(BM_ReadPowerDeltas)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same on the calling thread alone, whatever the file size.
void BM_ReadPowerDeltasOnOneThread(benchmark::State& state)
{
    CalfileThreading plain = calfile_threading();
    plain.min_threaded_bytes = UINT64_MAX;
    const CalfileThreading previous = replace_calfile_threading(plain);
    BM_ReadPowerDeltas(state);
    replace_calfile_threading(previous);
}
BENCHMARK(BM_ReadPowerDeltasOnOneThread)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_WritePowerDeltas(benchmark::State& state)
{
    const CalibrationFixture file(state.range(0));
    if (!file.valid()) {
        state.SkipWithError("cannot make the calibration file");
        return;
    }
    const FloatSeries values = smoothed_values(state.range(0));
    for (auto _ : state) {
        if (!write_power_deltas(file.source(), file.target(), 0, values)) {
            state.SkipWithError("the writer failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * file.bytes());
}
BENCHMARK(BM_WritePowerDeltas)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same with the copy spread over threads, which is off by default.
void BM_WritePowerDeltasOnThreads(benchmark::State& state)
{
    CalfileThreading threaded = calfile_threading();
    threaded.writer_min_threaded_bytes = threaded.min_threaded_bytes;
    const CalfileThreading previous = replace_calfile_threading(threaded);
    BM_WritePowerDeltas(state);
    replace_calfile_threading(previous);
}
BENCHMARK(BM_WritePowerDeltasOnThreads)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The peak resident memory of a run over the file: read every value, then
// write the update with as many values, in a child process of its own so
// that nothing of the benchmark's own memory counts.  The two series of a
// million floats take 8 MB of it.
void BM_PeakMemoryOfReadAndWrite(benchmark::State& state)
{
    const CalibrationFixture file(state.range(0));
    if (!file.valid()) {
        state.SkipWithError("cannot make the calibration file");
        return;
    }
    long peak_kib = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            FloatSeries values;
            if (!read_power_deltas(file.source(), values))
                _exit(1);
            const FloatSeries filtered(values.size(), 0.5F);
            _exit(write_power_deltas(file.source(), file.target(), 0, filtered) ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_PeakMemoryOfReadAndWrite)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The number conversion alone, over the number texts of the file above; the
// counters give the share of texts that takes each way.
void BM_ValueTextToFloat(benchmark::State& state)
{
    std::vector<std::string> texts;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        texts.push_back(value_text(i));
    std::int64_t taken[3] = {};
    for (const std::string& text : texts) {
        ConversionRoute route{};
        benchmark::DoNotOptimize(value_text_to_float(text.data(), text.size(), &route));
        ++taken[static_cast<int>(route)];
    }
    for (auto _ : state) {
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(value_text_to_float(text.data(), text.size()));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    const auto share = [&](int route) {
        return static_cast<double>(taken[route]) / static_cast<double>(state.range(0));
    };
    state.counters["exact"] = share(0);
    state.counters["from_chars"] = share(1);
    state.counters["strtod"] = share(2);
}
BENCHMARK(BM_ValueTextToFloat)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The line formatting alone, over the values the writer benchmark writes.
void BM_FormatPowerDeltaLine(benchmark::State& state)
{
    const FloatSeries values = smoothed_values(state.range(0));
    char line[line_buffer_size];
    for (auto _ : state) {
        for (const float value : values) {
            benchmark::DoNotOptimize(format_power_delta_line(value, line));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FormatPowerDeltaLine)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrim
