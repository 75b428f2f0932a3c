// The batch: every line the single report of its table, in the order given,
// whatever the threads, the window and threads that cannot be started; the
// worst status; a sink that fails ends it.

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "inspect/analysis/inspection.hpp"
#include "inspect/lab/batch_run.hpp"
#include "inspect/lab/json_lines.hpp"
#include "inspect/reports/report_json.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

// Runs run_batch over temporary tables and compares the lines its sink receives with reports made
// by inspect_table, or with a second batch run differently. Tables writes the files and hands out
// C-string paths. The sinks here keep, refuse or delay lines, which shows the order, the stop and
// the window from outside. Thread creation is passed in as a function, so a test can put no_thread
// in place of pthread_create. None of the sinks locks anything, so they rely on take being called
// by one thread at a time.
class KeptLines final : public BatchSink {
public:
    explicit KeptLines(std::size_t refuse_after = SIZE_MAX) : refuse_after_(refuse_after) {}
    [[nodiscard]] bool take(const std::string& line) override
    {
        // The check comes before the push, so a refused line is not kept: with refuse_after 5 the
        // sixth call returns false and lines stays at five. The default SIZE_MAX is a size the
        // vector cannot reach, so such a sink takes everything.
        if (lines.size() == refuse_after_)
            return false;
        lines.push_back(line);
        return true;
    }
    std::vector<std::string> lines;

private:
    std::size_t refuse_after_;
};

std::atomic<int> threads_refused{0};

// Has the signature of pthread_create and, like it, returns the error number instead of setting
// errno. It leaves the pthread_t unwritten, so a caller must not join it.
int no_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    // Counted atomically and reset by the test before use, so the number of attempts can be
    // compared with the number of helpers asked for.
    threads_refused.fetch_add(1);
    return EAGAIN;
}

// Tables of different lengths, so that threads finish them out of order;
// every third one is missing and every fifth is empty.
class Tables {
public:
    explicit Tables(int count)
    {
        for (int t = 0; t < count; ++t) {
            const std::string path = directory_.path(std::to_string(t) + ".xml");
            // The path is listed before the file is skipped, so a missing table still holds its
            // place in names and must still give a line.
            paths_.push_back(path);
            if (t % 3 == 2)
                continue;
            std::string content = "<c>\n";
            // For example, table 1 has 20 + 97 = 117 values and table 4 has none but keeps its <c>
            // element. The missing rule is applied first, so table 14, which meets both, is not
            // written at all.
            const int values = t % 5 == 4 ? 0 : 20 + (t * 97) % 400;
            for (int i = 0; i < values; ++i)
                content += "<power_delta>" + std::to_string((i * t) % 13 - 6) +
                           "</power_delta>\n";
            test::write_file(path, content + "</c>\n");
        }
        // The pointers are taken only once paths_ has stopped growing: a later push_back could
        // move the strings and leave the earlier pointers dangling. They stay valid only as long
        // as this object and its paths_.
        names.reserve(paths_.size());
        for (const std::string& path : paths_)
            names.push_back(path.c_str());
    }
    std::vector<const char*> names;

private:
    test::TempDir directory_;
    std::vector<std::string> paths_;
};

TEST(BatchRun, EachLineIsTheSingleReportOfItsTableInTheOrderGiven)
{
    const Tables tables(12);
    const UpdateArguments arguments{32, 0.2F, 60};
    KeptLines sink;
    // The log is cleared just before the batch and read just after it, so nothing the single runs
    // below may log is counted against it.
    test::clear_log();
    const BatchOutcome outcome =
        run_batch(tables.names, arguments, BatchFormat::json_lines, 3, 4, pthread_create, sink);
    EXPECT_TRUE(test::logged().empty()) << "the batch logged to syslog";
    ASSERT_EQ(sink.lines.size(), tables.names.size());
    EXPECT_FALSE(outcome.sink_failed);
    EXPECT_EQ(outcome.tables, tables.names.size());
    int worst = 0;
    for (std::size_t t = 0; t < tables.names.size(); ++t) {
        SCOPED_TRACE(tables.names[t]);
        Inspection single;
        inspect_table(tables.names[t], arguments, single);
        if (single.unreadable) {
            EXPECT_EQ(sink.lines[t], "{\"schema\": " + std::to_string(json_report_schema) +
                                         ",\"file\": \"" + std::string(tables.names[t]) +
                                         "\",\"status\": 66,\"error\": \"cannot read: No such "
                                         "file or directory\"}");
            worst = 66;
            continue;
        }
        // The last character, the closing brace, is cut off so that the status can be added as the
        // final field, giving an ending such as ,"status": 1}.
        std::string expected = one_json_line(render_json(single));
        expected.pop_back();
        const int status = single.run.update_due ? 1 : 0;
        // Once a table was unreadable, 66 stays. Table 2 is missing, so from there on no later 0
        // or 1 changes the expected value.
        if (worst != 66 && status > worst)
            worst = status;
        EXPECT_EQ(sink.lines[t], expected + ",\"status\": " + std::to_string(status) + "}");
        // The sink gets the line without its terminator, and a newline inside it would split one
        // record into two.
        EXPECT_EQ(sink.lines[t].find('\n'), std::string::npos);
    }
    EXPECT_EQ(outcome.worst_status, worst);
}

TEST(BatchRun, GivesTheSameBytesOnOneThreadManyAndThreadsThatCannotStart)
{
    const Tables tables(30);
    const UpdateArguments arguments{64, 0.1F, 20};
    for (const BatchFormat format : {BatchFormat::json_lines, BatchFormat::csv}) {
        KeptLines alone;
        const BatchOutcome one =
            run_batch(tables.names, arguments, format, 0, 1, pthread_create, alone);
        KeptLines many;
        const BatchOutcome several =
            run_batch(tables.names, arguments, format, 7, 8, pthread_create, many);
        KeptLines left_alone;
        // Reset for each format, as the loop passes here twice and the count is compared with 5
        // both times.
        threads_refused = 0;
        const BatchOutcome refused =
            run_batch(tables.names, arguments, format, 5, 6, no_thread, left_alone);
        // Every one of the five helpers is tried even after the first refusal, and the lines must
        // still all come, made without any helper.
        EXPECT_EQ(threads_refused.load(), 5);
        // One line per table holds for CSV too, so a header line sent through the sink would break
        // this count.
        ASSERT_EQ(alone.lines.size(), tables.names.size());
        EXPECT_EQ(many.lines, alone.lines);
        EXPECT_EQ(left_alone.lines, alone.lines);
        EXPECT_EQ(one.worst_status, 66);
        EXPECT_EQ(several.worst_status, one.worst_status);
        EXPECT_EQ(refused.worst_status, one.worst_status);
    }
}

struct Worst {
    std::vector<int> kinds;  // 0 not due, 1 due, 66 missing
    int status;
};

TEST(BatchRun, EndsWithTheWorstStatusUnreadableOverDueOverNot)
{
    const Worst cases[] = {
        {{0, 0}, 0}, {{0, 1, 0}, 1}, {{1, 66, 0}, 66}, {{66, 1}, 66}, {{0, 0, 66}, 66}, {{1}, 1},
    };
    for (const Worst& c : cases) {
        // A fresh directory for each case, because the file names repeat: in {66, 1} the table
        // 0.xml must be missing, although the cases before it wrote a 0.xml.
        const test::TempDir directory;
        std::vector<std::string> paths;
        for (std::size_t t = 0; t < c.kinds.size(); ++t) {
            paths.push_back(directory.path(std::to_string(t) + ".xml"));
            // One value of 50 against a limit of 10: due; one of 0: not.
            if (c.kinds[t] != 66)
                test::write_file(paths.back(), c.kinds[t] == 1
                                                   ? "<power_delta>50</power_delta>\n"
                                                         "<power_delta>-50</power_delta>\n"
                                                   : "<power_delta>0</power_delta>\n");
        }
        std::vector<const char*> names;
        names.reserve(paths.size());
        // A separate loop, since paths grows without a reserve above and pointers taken there
        // could dangle.
        for (const std::string& path : paths)
            names.push_back(path.c_str());
        KeptLines sink;
        const BatchOutcome outcome = run_batch(names, {32, 0.1F, 10}, BatchFormat::csv, 2, 3,
                                               pthread_create, sink);
        EXPECT_EQ(outcome.worst_status, c.status) << testing::PrintToString(c.kinds);
    }
}

// Takes each line slowly, so that the threads run ahead of it.
class SlowLines final : public BatchSink {
public:
    [[nodiscard]] bool take(const std::string& /*line*/) override
    {
        // Two milliseconds a line, so forty tables spend at least about 80 ms in the sink while
        // the helpers could go on reading.
        const timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
        ++taken;
        return true;
    }
    std::size_t taken = 0;
};

TEST(BatchRun, KeepsNoMoreTablesInFlightThanItsWindow)
{
    const Tables tables(40);
    // One window equals the three helpers plus the calling thread, the other leaves room beyond
    // them.
    for (const std::size_t window : {4U, 6U}) {
        SlowLines sink;
        const BatchOutcome outcome = run_batch(tables.names, {32, 0.1F, 10},
                                               BatchFormat::json_lines, 3, window,
                                               pthread_create, sink);
        EXPECT_EQ(sink.taken, tables.names.size());
        // Without this lower bound a counter that was never updated would pass the check against
        // the window.
        EXPECT_GE(outcome.most_in_flight, 1U);
        EXPECT_LE(outcome.most_in_flight, window);
    }
}

TEST(BatchRun, StopsAtTheFirstLineTheSinkRefuses)
{
    const Tables tables(20);
    // Without helpers and with four, so that the stop is checked both when nothing runs ahead and
    // when other tables may be in work.
    for (const std::size_t helpers : {0U, 4U}) {
        KeptLines sink(5);
        const BatchOutcome outcome = run_batch(tables.names, {32, 0.1F, 10},
                                               BatchFormat::json_lines, helpers, 5,
                                               pthread_create, sink);
        EXPECT_TRUE(outcome.sink_failed);
        // The refused sixth line is not counted, while the missing table 2 is, since its error
        // line was taken.
        EXPECT_EQ(outcome.tables, 5U);
        EXPECT_EQ(sink.lines.size(), 5U);
    }
}

}  // namespace
}  // namespace veltrim::inspect
