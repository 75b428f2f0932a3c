// Allocation is counted, or made to fail, by replacing the global operator
// new of this test program.

#include <gtest/gtest.h>
#include <syslog.h>
#include <sysexits.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "calfile/reader/power_delta_reader.hpp"
#include "calfile/writer/power_delta_writer.hpp"
#include "driver/command_line.hpp"
#include "filter/fir_filter.hpp"
#include "filter/lowpass_design.hpp"
#include "support/forced_threading.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

bool counting = false;
std::size_t allocations = 0;
// Requests of this many bytes or more fail while it is nonzero.
std::size_t failing_size = 0;
// The first request of this many bytes or more fails, then it is cleared.
std::size_t failing_once_size = 0;

}  // namespace

void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (failing_size != 0 && size >= failing_size)
        throw std::bad_alloc();
    if (failing_once_size != 0 && size >= failing_once_size) {
        failing_once_size = 0;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// GCC sees the library's inlined delete reach free() and, not knowing that
// this program's new is malloc(), takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

#pragma GCC diagnostic pop

namespace veltrim {
namespace {

// Counts the allocations made while it lives.
class AllocationCount {
public:
    AllocationCount()
    {
        allocations = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    std::size_t made() const { return allocations; }
};

TEST(Memory, FilterAllocatesNothing)
{
    FloatSeries taps;
    design_lowpass_taps(1000, 0.01F, taps);
    const FloatSeries input(5000, 1.0F);
    FloatSeries output(input.size(), 0.0F);
    const AllocationCount count;
    fir_filter(taps, input, output);
    EXPECT_EQ(count.made(), 0U);
}

TEST(Memory, WriterAllocatesNothing)
{
    const test::TempDir directory;
    std::string input;
    for (int i = 0; i < 2000; ++i)
        input += "  <power_delta>1</power_delta>\n  <gain>2</gain>\n";
    const std::string source = directory.path("calibration.xml");
    const std::string target = directory.path("update.xml");
    test::write_file(source, input);
    const FloatSeries values(2000, 0.5F);
    test::clear_log();
    const AllocationCount count;
    EXPECT_TRUE(write_power_deltas(source.c_str(), target.c_str(), 0, values));
    EXPECT_EQ(count.made(), 0U);
}

TEST(Memory, ThreadedReadFallsBackToThePlainScanWhenItsSeriesCannotGrow)
{
    // The threaded read holds the values of its ranges in a block of its
    // own beside the series, grown beforehand to take as many as they could
    // hold; when that growth fails, the plain scan, which needs the series
    // alone, reads the file instead.
    const test::TempDir directory;
    std::string input;
    constexpr std::size_t value_count = 60000;
    for (std::size_t i = 0; i < value_count; ++i)
        input += "  <power_delta>" + std::to_string(i % 977) + ".25</power_delta>\n";
    const std::string path = directory.path("calibration.xml");
    test::write_file(path, input);
    FloatSeries plain;
    ASSERT_TRUE(read_power_deltas(path.c_str(), plain));
    ASSERT_EQ(plain.size(), value_count);

    const test::ForcedThreading threads({.threads = 4, .reader_range = std::size_t{64} * 1024});
    constexpr std::size_t room_after = 2000;
    for (const std::size_t failing : {(value_count + room_after) * sizeof(float),
                                      std::size_t{1}}) {
        SCOPED_TRACE(testing::Message() << "the first request of " << failing
                                        << " bytes or more fails");
        test::clear_log();
        FloatSeries values;
        failing_once_size = failing;
        const bool read = read_power_deltas(path.c_str(), values, room_after);
        const bool failure_happened = failing_once_size == 0;
        failing_once_size = 0;
        EXPECT_TRUE(failure_happened);
        EXPECT_TRUE(read);
        EXPECT_EQ(values, plain);
        EXPECT_GE(values.capacity(), value_count + room_after);
        EXPECT_EQ(test::logged(), std::vector<test::LogRecord>{});
    }
}

TEST(Memory, ExhaustedMemoryIsLoggedAndEndsWithOsError)
{
    test::clear_log();
    const char* const argv[] = {"veltrim", "0.1", "1000", "5", nullptr};
    failing_size = 1024;
    const int status = run_command_line(4, argv);
    failing_size = 0;
    EXPECT_EQ(status, EX_OSERR);
    EXPECT_EQ(test::logged(), (std::vector<test::LogRecord>{{LOG_ERR, "Out of memory"}}));
}

}  // namespace
}  // namespace veltrim
