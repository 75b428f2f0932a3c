#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "calfile/power_delta_reader.hpp"
#include "calfile/power_delta_writer.hpp"

namespace veltrim {
namespace {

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
        // Values of the kind a calibration table holds: a few digits, either
        // sign, now and then a longer fraction.
        char number[64];
        for (std::int64_t i = 0; i < count; ++i) {
            const double value = static_cast<double>(i % 2001 - 1000) * 0.007;
            if (i % 7 == 0)
                std::snprintf(number, sizeof number, "%.9g", value * 1.0000001);
            else
                std::snprintf(number, sizeof number, "%g", value);
            out << "    <power_delta>" << number << "</power_delta>\n";
        }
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

void BM_WritePowerDeltas(benchmark::State& state)
{
    const CalibrationFixture file(state.range(0));
    if (!file.valid()) {
        state.SkipWithError("cannot make the calibration file");
        return;
    }
    // Smoothed values carry full float precision, unlike the file's text.
    FloatSeries values(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(7.0 * std::sin(static_cast<double>(i) * 0.001));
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

}  // namespace
}  // namespace veltrim
