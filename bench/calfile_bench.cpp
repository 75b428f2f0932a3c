#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "calfile/power_delta_reader.hpp"
#include "calfile/power_delta_writer.hpp"

namespace veltrim {
namespace {

// A calibration file of `count` elements, one a line, in a directory of its
// own that is removed afterwards.
class CalibrationFixture {
public:
    explicit CalibrationFixture(std::int64_t count)
    {
        char pattern[] = "/tmp/veltrim-bench-XXXXXX";
        directory_ = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        source_ = directory_ + "/calibration.xml";
        target_ = directory_ + "/update.xml";
        std::ofstream out(source_, std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<calibration>\n  <table name=\"gain\">\n";
        for (std::int64_t i = 0; i < count; ++i)
            out << "    <power_delta>" << static_cast<double>(i % 2001 - 1000) * 0.007 << "</power_delta>\n";
        out << "  </table>\n</calibration>\n";
        size_ = static_cast<std::int64_t>(out.tellp());
    }
    ~CalibrationFixture()
    {
        ::unlink(source_.c_str());
        ::unlink(target_.c_str());
        ::rmdir(directory_.c_str());
    }
    CalibrationFixture(const CalibrationFixture&) = delete;
    CalibrationFixture& operator=(const CalibrationFixture&) = delete;

    const char* source() const { return source_.c_str(); }
    const char* target() const { return target_.c_str(); }
    std::int64_t size() const { return size_; }

private:
    std::string directory_, source_, target_;
    std::int64_t size_ = 0;
};

void BM_ReadPowerDeltas(benchmark::State& state)
{
    const CalibrationFixture file(state.range(0));
    for (auto _ : state) {
        FloatSeries values;
        read_power_deltas(file.source(), values);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_ReadPowerDeltas)->Arg(1000)->Arg(100000);

void BM_WritePowerDeltas(benchmark::State& state)
{
    const CalibrationFixture file(state.range(0));
    const FloatSeries values(static_cast<std::size_t>(state.range(0)), 1.25F);
    for (auto _ : state)
        benchmark::DoNotOptimize(write_power_deltas(file.source(), file.target(), 0, values));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_WritePowerDeltas)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace veltrim
