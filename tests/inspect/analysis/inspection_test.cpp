// The inspection: veltrim's computation on a table, with the writer tried on
// it and nothing sent to syslog, and the largest change it finds.

#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "common/log_line.hpp"
#include "common/seam.hpp"
#include "inspect/analysis/inspection.hpp"
#include "inspect/lab/calling_thread_steps.hpp"
#include "support/failing_system_calls.hpp"
#include "support/inspection_layout.hpp"
#include "support/kept_copy.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"
#include "threads/threading_policy.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim::inspect {
namespace {

using test::KeptCopy;
using test::LogRecord;
using test::with_values;

TEST(InspectTable, TriesTheWriterWithoutAFileAndSendsNothingToSyslog)
{
    const test::TempDir directory;
    const std::string table = directory.path("table.xml");
    std::string content = "<c>\n";
    for (int i = 0; i < 200; ++i)
        content += "  <power_delta>" + std::to_string((i * 37) % 11 - 5) + "</power_delta>\n";
    test::write_file(table, content + "</c>\n");

    test::clear_log();
    Inspection inspection;
    inspect_table(table.c_str(), {32, 0.1F, 1}, inspection);
    EXPECT_TRUE(test::logged().empty());
    ASSERT_EQ(inspection.log.size(), 2U);
    EXPECT_EQ(inspection.log[0].priority, LOG_INFO);
    EXPECT_EQ(inspection.log[0].text, "Error Summation " + inspection.error_summation_text);
    EXPECT_EQ(inspection.log[1].text, "Updating Cal File");
    EXPECT_EQ(inspection.run.value_count, 200U);
    EXPECT_TRUE(inspection.run.update_due);
    EXPECT_EQ(inspection.writer, WriterOutcome::written);
    // The trial made no file: the table is alone in its directory.
    EXPECT_EQ(directory.names(), std::vector<std::string>{"table.xml"});

    // The update, made again for an output, is the very file veltrim's
    // writer makes, and the trial counted its every byte.
    const std::string update = directory.path("update.xml");
    ASSERT_TRUE(write_power_deltas(table.c_str(), update.c_str(), inspection.run.output_offset,
                                   inspection.run.filtered));
    KeptCopy copy;
    test::clear_log();
    ASSERT_TRUE(copy_update(inspection, copy));
    EXPECT_EQ(copy.bytes, test::read_file(update));
    EXPECT_EQ(inspection.update_bytes, copy.bytes.size());
    EXPECT_EQ(inspection.log.size(), 2U) << "the repeated copy's lines are not the report's";

    // The sink is the default again: the next line reaches syslog.
    log_line(LOG_INFO, "after");
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{{LOG_INFO, "after"}}));
}

TEST(InspectTable, AWriterThatFailsOnTheTableIsVeltrimsFailure)
{
    // Three values for 32 taps leave 16 to spare: 30 mentions are too many.
    const test::TempDir directory;
    const std::string table = directory.path("table.xml");
    std::string content = "<power_delta>100</power_delta>\n<power_delta>-100</power_delta>\n";
    for (int i = 0; i < 30; ++i)
        content += "<!-- power_delta -->\n";
    test::write_file(table, content);
    Inspection inspection;
    inspect_table(table.c_str(), {32, 0.1F, 1}, inspection);
    ASSERT_TRUE(inspection.run.update_due);
    EXPECT_EQ(inspection.writer, WriterOutcome::failed);
    EXPECT_EQ(veltrim_status(inspection), 74);
    ASSERT_EQ(inspection.log.size(), 3U);
    EXPECT_EQ(inspection.log[1].text, "Updating Cal File");
    EXPECT_EQ(inspection.log[2].priority, LOG_ERR);
    EXPECT_EQ(inspection.log[2].text, "Unable to update cal file");
}

TEST(InspectTable, TellsAnUnreadableFileFromAnEmptyOne)
{
    const test::TempDir directory;
    const std::string empty = directory.path("empty.xml");
    test::write_file(empty, "<c/>\n");
    for (const auto& [path, unreadable] :
         {std::pair{empty, false}, std::pair{directory.path("missing.xml"), true},
          std::pair{directory.path(""), true}}) {
        Inspection inspection;
        inspect_table(path.c_str(), {64, 0.1F, 5}, inspection);
        EXPECT_EQ(inspection.unreadable, unreadable) << path;
        EXPECT_EQ(inspection.run.value_count, 0U) << path;
        EXPECT_FALSE(inspection.run.update_due) << path;
    }
}

std::atomic<unsigned> threads_started{0};

int counting_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                    void* argument)
{
    threads_started.fetch_add(1);
    return pthread_create(thread, attributes, start, argument);
}

// Every thread of the inspection is one the threading policy starts: none
// for a table below the size at which veltrim's reader takes threads, nor,
// whatever its size, while a sweep or a batch keeps each table's work on
// its own thread.  The findings are the same either way.
TEST(InspectTable, StartsThreadsOnlyWhereVeltrimWouldSpreadTheFile)
{
    const test::TempDir directory;
    const std::string table = directory.path("table.xml");
    std::string content = "<c>\n  <power_delta> 1.5 </power_delta>\n";
    for (int i = 0; i < 300; ++i)
        content += "  <power_delta>" + std::to_string((i * 37) % 11 - 5) + "</power_delta>\n";
    test::write_file(table, content + "</c>\n");

    ThreadingPolicy counted = threading_policy.get();
    counted.create_thread = counting_create;
    const ScopedOverride counting(threading_policy, counted);
    threads_started = 0;
    Inspection small;
    inspect_table(table.c_str(), {32, 0.1F, 1}, small);
    EXPECT_EQ(threads_started.load(), 0U) << "a device's table starts no thread";
    ASSERT_EQ(small.findings.total, 1U);

    // Every file large enough for threads: the findings go beside the run.
    ThreadingPolicy everything = counted;
    everything.file.min_threaded_bytes = 0;
    everything.file.min_bytes_per_thread = 1;
    everything.file.writer_min_threaded_bytes = 0;
    {
        const ScopedOverride threaded(threading_policy, everything);
        threads_started = 0;
        Inspection beside;
        inspect_table(table.c_str(), {32, 0.1F, 1}, beside);
        if (usable_processors() > 1) {
            EXPECT_GT(threads_started.load(), 0U);
        }
        EXPECT_EQ(beside.findings.total, small.findings.total);
        EXPECT_EQ(beside.error_summation_text, small.error_summation_text);
    }
    {
        const ScopedOverride threaded(threading_policy, everything);
        const CallingThreadSteps lab;
        threads_started = 0;
        Inspection alone;
        inspect_table(table.c_str(), {32, 0.1F, 1}, alone);
        EXPECT_EQ(threads_started.load(), 0U) << "a sweep's or a batch's table starts none";
        EXPECT_EQ(alone.findings.total, small.findings.total);
    }
}

TEST(LargestChange, IsTheFirstGreatestAndNotANumberOutranksAll)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(find_largest_change(with_values({}, {})));
    const auto first = find_largest_change(with_values({1, 5, 2, -4}, {2, 1, 6, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 1U);  // |1-5| = 4, the first of three fours
    EXPECT_EQ(first->stored, 5.0F);
    EXPECT_EQ(first->smoothed, 1.0F);
    EXPECT_EQ(first->change, -4.0);
    const auto with_nan = find_largest_change(with_values({1, 5, 2, 9}, {1, nan, 100, nan}));
    ASSERT_TRUE(with_nan);
    EXPECT_EQ(with_nan->index, 1U);
}

}  // namespace
}  // namespace veltrim::inspect
