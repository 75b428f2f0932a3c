// Where log lines go: to syslog, formatted once, or to a sink that replaces it.

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log_line.hpp"
#include "support/syslog_capture.hpp"

namespace veltrim {
namespace {

using test::LogRecord;

TEST(LogLine, ReachesSyslogFormattedAndUnchanged)
{
    test::clear_log();
    log_line(LOG_ERR, "Unable to read cal file %s", "/a/b.xml");
    // A conversion in the text itself must not be formatted a second time.
    log_line(LOG_INFO, "%s", "100%s %n");
    // %f keeps six decimals, so 450.70202636718750 is logged as 450.702026.
    log_line(LOG_INFO, "Error Summation %f", 450.70202636718750);
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{
                                  {LOG_ERR, "Unable to read cal file /a/b.xml"},
                                  {LOG_INFO, "100%s %n"},
                                  {LOG_INFO, "Error Summation 450.702026"}}));
}

// Where diverting_sink puts its lines. A plain function has no state of its own, so a test must
// point this at a vector before the sink is called.
std::vector<std::string>* diverted = nullptr;

void diverting_sink(int priority, const char* format, std::va_list arguments)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    // The priority goes in as its number: LOG_ERR is 3, so "%d %s" with 7 and "x" becomes "3 7 x".
    diverted->push_back(std::to_string(priority) + " " + text);
}

TEST(LogLine, AnotherSinkTakesEveryLineUntilTheOldOneIsBack)
{
    std::vector<std::string> lines;
    diverted = &lines;
    test::clear_log();
    {
        // The braces around this decide when the old sink returns: the override ends with them.
        const ScopedOverride diverted_here(log_sink, diverting_sink);
        log_line(LOG_INFO, "Updating Cal File");
        log_line(LOG_ERR, "%d %s", 7, "x");
        EXPECT_EQ(log_sink.get(), diverting_sink);
    }
    EXPECT_EQ(log_sink.get(), log_sink.initial());
    log_line(LOG_INFO, "back");
    EXPECT_EQ(lines, (std::vector<std::string>{"6 Updating Cal File", "3 7 x"}));
    // Only the line logged after the block is here, so the sink replaced syslog rather than adding
    // to it.
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{{LOG_INFO, "back"}}));
    diverted = nullptr;
}

}  // namespace
}  // namespace veltrim
