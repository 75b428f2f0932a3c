/*
 * Checks that the capture keeps its first records, marks an overflow at the end and starts afresh
 * once cleared.
 */
#include "support/syslog_capture.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace veltrim::test {
namespace {

TEST(SyslogCapture, RecordsBeyondItsRoomMakeTheLogFailEveryComparison)
{
    clear_log();
    std::vector<LogRecord> sent;
    // Two more than the 64 slots, so the log comes back as 64 records and one overflow record, 65
    // in all.
    for (int i = 0; i < 66; ++i) {
        syslog(LOG_INFO, "record %d", i);
        sent.push_back({LOG_INFO, "record " + std::to_string(i)});
    }
    const std::vector<LogRecord> kept = logged();
    EXPECT_NE(kept, sent);
    ASSERT_EQ(kept.size(), 65U);
    EXPECT_EQ(std::vector<LogRecord>(kept.begin(), kept.begin() + 64),
              std::vector<LogRecord>(sent.begin(), sent.begin() + 64));
    EXPECT_EQ(kept.back(), overflow_record(2));
    EXPECT_EQ(kept.back().message, "<2 more records dropped: the capture holds 64>");

    // Clearing must also reset the dropped count, or an overflow record would still follow.
    clear_log();
    syslog(LOG_ERR, "after %s", "clearing");
    EXPECT_EQ(logged(), (std::vector<LogRecord>{{LOG_ERR, "after clearing"}}));
}

}  // namespace
}  // namespace veltrim::test
