#include "update/update_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sysexits.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/seam.hpp"
#include "common/system_calls.hpp"
#include "filter/lowpass_design.hpp"
#include "threads/threading_policy.hpp"
#include "threads/worker_threads.hpp"
#include "support/failing_system_calls.hpp"
#include "support/filter_outputs.hpp"
#include "support/forced_threading.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"

namespace veltrim {
namespace {

FloatSeries counting(std::size_t count)
{
    FloatSeries values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i + 1);
    return values;
}

TEST(EdgePadding, PutsCopiesOfTheEndValuesOnBothSides)
{
    FloatSeries values = counting(100);
    edge_padding(values, 32);
    ASSERT_EQ(values.size(), 164U);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(values[i], 1.0F) << i;
    for (std::size_t i = 32; i < 132; ++i)
        EXPECT_EQ(values[i], static_cast<float>(i - 31)) << i;
    for (std::size_t i = 132; i < 164; ++i)
        EXPECT_EQ(values[i], 100.0F) << i;
}

TEST(EdgePadding, SingleValueFillsTheWholeSeries)
{
    FloatSeries values = {-2.5F};
    edge_padding(values, 1000);
    EXPECT_EQ(values, FloatSeries(2001, -2.5F));
}

TEST(ErrorSummation, CoversOnlyTheWindowAndPairsEqualIndices)
{
    //                         window: indices 2 .. 4
    const FloatSeries padded = {100.0F, 100.0F, 1.0F, 2.0F, 3.0F, 100.0F};
    const FloatSeries filtered = {0.0F, 0.0F, 1.5F, 2.0F, 1.0F, 0.0F};
    EXPECT_EQ(error_summation(padded, filtered, 2, 3), 2.5F);
}

TEST(ErrorSummation, EveryStepIsRoundedToFloat)
{
    // Kept in double, the four ones would count; rounded at each step to
    // float, whose spacing at 1e8 is 8, they vanish.
    const FloatSeries padded = {1e8F, 1.0F, 1.0F, 1.0F, 1.0F};
    const FloatSeries filtered(5, 0.0F);
    EXPECT_EQ(error_summation(padded, filtered, 0, 5), 1e8F);
}

TEST(ErrorSummation, DifferencesCountByTheirSize)
{
    const FloatSeries padded = {-1.0F, 1.0F};
    const FloatSeries filtered = {1.0F, -1.0F};
    EXPECT_EQ(error_summation(padded, filtered, 0, 2), 4.0F);
}

// --- the smoothing ------------------------------------------------------------

// The filtered series grows without its values set, for the filter to
// write: every one must be the filter's, whatever its memory held before.
// Blocks of its size, filled with not-a-number and given back just before,
// are what the allocator is likely to hand it.
TEST(SmoothAndSum, EveryFilteredValueIsTheFiltersWhateverTheMemoryHeld)
{
    struct Case {
        std::size_t values;
        std::int32_t taps;
        bool threaded;
    };
    // On one thread and on several, with pieces that the outputs do not
    // fill evenly.
    const Case cases[] = {
        {3000, 64, false}, {3001, 64, true}, {517, 1000, true}, {20011, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values << " values, " << c.taps << " taps, "
                                        << (c.threaded ? "threaded" : "one thread"));
        ThreadingPolicy policy = threading_policy.initial();
        if (c.threaded)
            policy.filter = {.min_threaded_macs = 0,
                             .min_macs_per_thread = 1,
                             .min_pooled_macs = 0,
                             .min_macs_per_pooled_thread = 1,
                             .most_threads = 0};
        const ScopedOverride<ThreadingPolicy> forced(threading_policy, policy);
        const auto copies = static_cast<std::size_t>(c.taps);
        UpdateComputation run;
        design_lowpass_taps(c.taps, 0.1F, run.taps);
        // With room for the padding, so that the padding takes no block.
        run.padded = counting(c.values);
        run.padded.reserve(c.values + 2 * copies);

        FloatSeries padded = run.padded;
        edge_padding(padded, copies);
        const FloatSeries expected = test::plain_outputs(run.taps, padded);
        {
            const FloatSeries dirt[] = {
                FloatSeries(padded.size(), std::numeric_limits<float>::quiet_NaN()),
                FloatSeries(padded.size(), std::numeric_limits<float>::quiet_NaN()),
                FloatSeries(padded.size(), std::numeric_limits<float>::quiet_NaN()),
                FloatSeries(padded.size(), std::numeric_limits<float>::quiet_NaN())};
        }
        test::clear_log();
        smooth_and_sum(run, c.taps, 5);

        EXPECT_TRUE(test::same_outputs(run.filtered, expected));
        const std::size_t offset = copies + copies / 2;
        EXPECT_EQ(run.error_summation, error_summation(padded, expected, offset, c.values));
    }
}

// --- the whole run on files of its own ---------------------------------------

std::string alternating_table(int lines)
{
    std::string table = "<calibration>\n";
    for (int i = 0; i < lines; ++i)
        table += i % 2 == 0 ? "  <power_delta>1.5</power_delta>\n"
                            : "  <power_delta>-1.5</power_delta>\n";
    return table + "</calibration>\n";
}

class UpdateRun : public testing::Test {
protected:
    UpdateRun() { test::clear_log(); }

    int run() const
    {
        return run_update_at(calibration_.c_str(), update_.c_str(), 64, 0.1F, 5);
    }

    test::TempDir directory_;
    const std::string calibration_ = directory_.path("calibration.xml");
    const std::string update_ = directory_.path("update.xml");
};

// Puts another file in the calibration file's place as soon as a read of it
// reaches its end, once: between the read of the values and the copy.
class SwapAfterTheRead {
public:
    SwapAfterTheRead(const std::string& replacement, const std::string& calibration)
        : in_force_(system_call_table, swapping_calls(replacement, calibration))
    {
    }
    SwapAfterTheRead(const SwapAfterTheRead&) = delete;
    SwapAfterTheRead& operator=(const SwapAfterTheRead&) = delete;
    ~SwapAfterTheRead() = default;

    static inline bool swapped = false;

private:
    static SystemCalls swapping_calls(const std::string& replacement,
                                      const std::string& calibration)
    {
        from = replacement;
        to = calibration;
        swapped = false;
        SystemCalls calls = system_calls();
        beneath = calls.read;
        calls.read = read_then_swap;
        return calls;
    }

    static ssize_t read_then_swap(int fd, void* buffer, std::size_t count)
    {
        const ssize_t got = beneath(fd, buffer, count);
        if (got == 0 && !swapped)
            swapped = std::rename(from.c_str(), to.c_str()) == 0;
        return got;
    }

    static inline std::string from;
    static inline std::string to;
    static inline ssize_t (*beneath)(int, void*, std::size_t) = nullptr;
    ScopedOverride<SystemCalls> in_force_;
};

TEST_F(UpdateRun, CopyIsOfTheFileTheValuesWereReadFromAndNoMoreReadable)
{
    const std::string table = alternating_table(300);
    test::write_file(calibration_, table);
    ASSERT_EQ(::chmod(calibration_.c_str(), 0600), 0);
    ASSERT_EQ(run(), EX_OK);
    const std::string copy_of_what_was_read = test::read_file(update_);
    ASSERT_NE(copy_of_what_was_read.find("power_delta"), std::string::npos);

    // Another table, readable by all, takes its place after the read.
    const std::string other = directory_.path("other.xml");
    test::write_file(other, "<other/>\n" + alternating_table(500));
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    ASSERT_EQ(::unlink(update_.c_str()), 0);
    const mode_t previous = ::umask(022);
    int status = -1;
    {
        const SwapAfterTheRead swap(other, calibration_);
        status = run();
        EXPECT_TRUE(SwapAfterTheRead::swapped);
    }
    ::umask(previous);
    EXPECT_EQ(status, EX_OK);
    EXPECT_EQ(test::read_file(update_), copy_of_what_was_read);
    struct stat update {};
    ASSERT_EQ(::stat(update_.c_str(), &update), 0);
    EXPECT_EQ(update.st_mode & 07777, 0600U);
}

TEST_F(UpdateRun, LockThatCannotBeHadLeavesTheRunAsItWas)
{
    test::write_file(calibration_, alternating_table(300));
    for (const int error : {ENOLCK, EBADF}) {
        test::clear_log();
        const test::FailingSystemCalls no_locks({test::Call::flock, error});
        EXPECT_EQ(run(), EX_OK);
        const std::vector<test::LogRecord> log = test::logged();
        ASSERT_EQ(log.size(), 2U);
        EXPECT_EQ(log.back(), (test::LogRecord{LOG_INFO, "Updating Cal File"}));
        EXPECT_NE(test::read_file(update_).find("power_delta"), std::string::npos);
    }
}

// Notes how many lines were logged when the first unnamed file was made,
// for as long as the object lives.  The update file is forecast and made
// on a thread beside the read; where `hold_the_read`, the reads past the
// forecast's first 64 KiB wait for it (five seconds at most), so that a
// busy machine cannot let the read and the sum overtake it.
class UnnamedFileNoted {
public:
    explicit UnnamedFileNoted(bool hold_the_read)
        : in_force_(system_call_table, noting_calls(hold_the_read))
    {
    }
    UnnamedFileNoted(const UnnamedFileNoted&) = delete;
    UnnamedFileNoted& operator=(const UnnamedFileNoted&) = delete;
    ~UnnamedFileNoted() = default;

    static inline std::atomic<int> lines_logged_before{-1};

private:
    static SystemCalls noting_calls(bool hold_the_read)
    {
        lines_logged_before = -1;
        holding = hold_the_read;
        SystemCalls calls = system_calls();
        beneath_open = calls.open;
        beneath_pread = calls.pread;
        calls.open = noting_open;
        calls.pread = waiting_pread;
        return calls;
    }

    static int noting_open(const char* path, int flags, mode_t mode)
    {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            int none = -1;
            lines_logged_before.compare_exchange_strong(none,
                                                        static_cast<int>(test::logged_count()));
        }
        return beneath_open(path, flags, mode);
    }

    static ssize_t waiting_pread(int fd, void* buffer, std::size_t count, off_t offset)
    {
        if (holding.load() && offset >= off_t{64} * 1024) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (lines_logged_before.load() < 0 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            // Held once in vain, the read is held no more.
            if (lines_logged_before.load() < 0)
                holding = false;
        }
        return beneath_pread(fd, buffer, count, offset);
    }

    static inline std::atomic<bool> holding{false};
    static inline int (*beneath_open)(const char*, int, mode_t) = nullptr;
    static inline ssize_t (*beneath_pread)(int, void*, std::size_t, off_t) = nullptr;
    ScopedOverride<SystemCalls> in_force_;
};

// A table read on threads whose first values already pass the limit: the
// update file is made before the read and its room set aside beside it,
// where a processor is left for that.  The file is the same byte for byte,
// with no room past its end, whether the file system sets room aside or
// refuses.
TEST_F(UpdateRun, RoomSetAsideDuringTheReadLeavesTheSameUpdateFile)
{
    test::write_file(calibration_, alternating_table(40000));
    ASSERT_EQ(run(), EX_OK);
    const std::string plain = test::read_file(update_);
    ASSERT_EQ(::unlink(update_.c_str()), 0);

    const bool set_aside = usable_processors() >= 3;
    for (const int refusal : {0, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        const test::ForcedThreading threads({.threads = 2, .reader_range = std::size_t{64} * 1024});
        // Never failing; or failing every time.
        const test::FailingSystemCalls reserving(
            {test::Call::fallocate, refusal, refusal == 0 ? INT_MAX : 0});
        test::clear_log();
        const UnnamedFileNoted noted(set_aside);
        ASSERT_EQ(run(), EX_OK);
        // Made before the read's sum was logged, or only after it.
        EXPECT_EQ(UnnamedFileNoted::lines_logged_before, set_aside ? 0 : 1);
        EXPECT_TRUE(test::read_file(update_) == plain) << "the update files differ";
        struct stat update {};
        ASSERT_EQ(::stat(update_.c_str(), &update), 0);
        EXPECT_LE(static_cast<std::size_t>(update.st_blocks) * 512, plain.size() + std::size_t{64} * 1024);
        EXPECT_EQ(directory_.names(), (std::vector<std::string>{"calibration.xml", "update.xml"}));
        ASSERT_EQ(::unlink(update_.c_str()), 0);
    }
}

// First values that pass the limit, and a last one that is not a number:
// the sum is not a number, no update is due, and the file made before the
// read goes with its descriptor, never seen.
TEST_F(UpdateRun, AnUpdateForeseenButNotDueLeavesNoFileBehind)
{
    std::string table = alternating_table(40000);
    table.insert(table.rfind("</calibration>"), "  <power_delta>nan</power_delta>\n");
    test::write_file(calibration_, table);
    const test::ForcedThreading threads({.threads = 2, .reader_range = std::size_t{64} * 1024});
    ASSERT_EQ(run(), EX_OK);
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"calibration.xml"});
    const std::vector<test::LogRecord> log = test::logged();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_NE(log.front().message.find("nan"), std::string::npos) << log.front().message;
}

}  // namespace
}  // namespace veltrim
