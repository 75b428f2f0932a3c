/*
 * Decides whether each line that mentions power_delta is a plain element line. The threads share
 * one Job: each claims the next stretch number from a counter, reads that stretch by position into
 * its own buffer and tests the lines that start in it, until the stretches run out or one failure
 * clears the shared flag. A line first goes through a one-pass match, and only what that turns
 * down gets the newline search and the full test. The in-memory check and the single-range check
 * use the same line tests without the Job.
 */
#include "inspect/findings/plain_table.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calfile/input/file_range.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "inspect/findings/background_task.hpp"
#include "inspect/findings/line_findings.hpp"

namespace veltrim::inspect {
namespace {

constexpr std::size_t buffer_bytes = std::size_t{64} * 1024;
// Shared by the threads of one look. The flag only ever goes from true to false, so a late or
// repeated store cannot undo a finding.
struct Job {
    int fd;
    std::uint64_t size;
    std::uint64_t stretch_bytes;
    std::uint64_t stretches;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> plain{true};
};

bool line_is_plain(std::string_view line)
{
    return is_plain_element_line(line) || !mentions_power_delta(line.data(), line.size());
}

// The length, newline included, of the plain element line that starts at
// `from` and ends before `stop`, or 0 when none does: is_plain_element_line
// in one pass over the bytes, with no search for the newline first, for the
// lines most tables are made of.  A 0 sends the line the long way.
std::size_t plain_line_at(const char* from, const char* stop)
{
    constexpr std::string_view opening = "<power_delta>";
    // A line that passes here has at most line_buffer_size - 1 bytes, newline included; a longer
    // one gets 0 and the full test.
    const char* const last = stop - from < static_cast<std::ptrdiff_t>(line_buffer_size)
                                 ? stop
                                 : from + line_buffer_size - 1;
    const char* p = from;
    while (p < last && (*p == ' ' || *p == '\t'))
        ++p;
    // The 2 stands for at least one digit and the newline. The length test comes first so that
    // memcmp and the sign test after it stay inside the block.
    if (last - p < static_cast<std::ptrdiff_t>(opening.size() + closing_tag.size() + 2) ||
        std::memcmp(p, opening.data(), opening.size()) != 0)
        return 0;
    p += opening.size();
    if (*p == '-' || *p == '+')
        ++p;
    std::size_t digits = 0;
    std::size_t points = 0;
    for (; p < last; ++p) {
        if (*p >= '0' && *p <= '9')
            ++digits;
        else if (*p == '.')
            ++points;
        else
            break;
    }
    // "-0.25" counts 3 digits and 1 point and passes; "1.2.3" has 2 points and gets 0; "1e-3"
    // stops the loop at the e, where the closing tag does not match.
    if (digits == 0 || digits > 30 || points > 1 ||
        last - p < static_cast<std::ptrdiff_t>(closing_tag.size() + 1) ||
        std::memcmp(p, closing_tag.data(), closing_tag.size()) != 0 ||
        p[closing_tag.size()] != '\n')
        return 0;
    return static_cast<std::size_t>(p + closing_tag.size() + 1 - from);
}

// Looks at the lines that start in [begin, end): the first is the one after
// the newline at or after begin - 1, the last may run on past end.  Gives
// up, with false, once `plain` is cleared by another thread.
bool stretch_is_plain(int fd, std::uint64_t begin, std::uint64_t end, std::vector<char>& buffer,
                      const std::atomic<bool>& plain_so_far)
{
    // Starting one byte early settles who owns a line that begins exactly at begin. With begin 100
    // and a newline at byte 99, the search hits at once and the line at 100 is looked at here;
    // without that newline, the line under way belongs to an earlier stretch and is skipped.
    std::uint64_t offset = begin == 0 ? 0 : begin - 1;
    bool at_line_start = begin == 0;
    std::uint64_t line_start = offset;
    std::string straddling;
    bool failed = false;
    for (;;) {
        const std::size_t got = read_at(fd, buffer.data(), buffer.size(), offset, failed);
        if (failed)
            return false;
        // At the end of the file, what was carried over is a last line without a newline, and it
        // still has to be tested.
        if (got == 0)
            return straddling.empty() || line_is_plain(straddling);
        const char* from = buffer.data();
        const char* const stop = from + got;
        if (!at_line_start) {
            const void* newline = std::memchr(from, '\n', got);
            if (newline == nullptr) {
                offset += got;
                continue;
            }
            from = static_cast<const char*>(newline) + 1;
            at_line_start = true;
            line_start = offset + static_cast<std::uint64_t>(from - buffer.data());
        }
        while (from < stop) {
            // A line belongs to the stretch it starts in, so neighbouring stretches neither miss
            // nor repeat one. A line already begun before end is finished even when that takes
            // more reads.
            if (straddling.empty() && line_start >= end)
                return true;
            // The fast match needs the start of a line; while a carried piece waits, `from` points
            // into the middle of one.
            if (straddling.empty()) {
                const std::size_t plain = plain_line_at(from, stop);
                if (plain != 0) {
                    from += plain;
                    line_start = offset + static_cast<std::uint64_t>(from - buffer.data());
                    continue;
                }
            }
            const void* newline = std::memchr(from, '\n', static_cast<std::size_t>(stop - from));
            if (newline == nullptr) {
                // The tail of the block is kept until its newline turns up, over several reads if
                // the line is longer than the buffer.
                straddling.append(from, static_cast<std::size_t>(stop - from));
                break;
            }
            const char* const after = static_cast<const char*>(newline) + 1;
            const auto length = static_cast<std::size_t>(after - from);
            bool plain = true;
            if (straddling.empty()) {
                plain = line_is_plain({from, length});
            } else {
                straddling.append(from, length);
                plain = line_is_plain(straddling);
                straddling.clear();
            }
            if (!plain)
                return false;
            line_start = offset + static_cast<std::uint64_t>(after - buffer.data());
            from = after;
        }
        offset += got;
        // Relaxed order is enough: the flag only saves work here, and a stale true costs at most
        // another block. The thread that cleared it has already settled the answer.
        if (!plain_so_far.load(std::memory_order_relaxed))
            return false;
    }
}

void look_at_stretches(void* argument)
{
    Job& job = *static_cast<Job*>(argument);
    std::vector<char> buffer(buffer_bytes);
    for (;;) {
        // fetch_add gives each stretch number to one thread only, so the stretches need no other
        // lock.
        const std::uint64_t stretch = job.next.fetch_add(1);
        if (stretch >= job.stretches || !job.plain.load())
            return;
        const std::uint64_t begin = stretch * job.stretch_bytes;
        // The last stretch runs to the end of the file, however far it grew.
        const std::uint64_t end =
            stretch + 1 == job.stretches ? UINT64_MAX : begin + job.stretch_bytes;
        if (!stretch_is_plain(job.fd, begin, end, buffer, job.plain))
            job.plain.store(false);
    }
}

}  // namespace

bool whole_lines_are_plain(const char* begin, const char* end)
{
    while (begin < end) {
        const std::size_t plain = plain_line_at(begin, end);
        if (plain != 0) {
            begin += plain;
            continue;
        }
        // A last line without a newline never passes the fast match, which asks for one, so it is
        // tested here up to end.
        const void* newline = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
        const char* const after =
            newline == nullptr ? end : static_cast<const char*>(newline) + 1;
        if (!line_is_plain({begin, static_cast<std::size_t>(after - begin)}))
            return false;
        begin = after;
    }
    return true;
}

bool lines_are_plain(int fd, std::uint64_t begin, std::uint64_t end)
{
    // Most of what is looked at this way is a line or two: a read of the
    // whole buffer for each would cost what a pass over the file does.
    constexpr std::uint64_t least = 256;
    // The two extra bytes are the one before begin and the one at end. For lines in [1000, 1400),
    // 402 bytes are read from 999; seeing byte 1400 lets the loop find that the next line starts
    // at end and stop without a second read. begin must not be greater than end.
    const std::uint64_t wanted = end - begin < buffer_bytes ? end - begin + 2 : buffer_bytes;
    std::vector<char> buffer(static_cast<std::size_t>(std::max(wanted, least)));
    const std::atomic<bool> never_cleared{true};
    return stretch_is_plain(fd, begin, end, buffer, never_cleared);
}

bool only_plain_mentions(int fd, std::uint64_t size, std::size_t threads,
                         std::uint64_t stretch_bytes)
{
    Job job;
    job.fd = fd;
    job.size = size;
    job.stretch_bytes = stretch_bytes;
    // Rounded up: 2.5 MiB in stretches of 1 MiB makes 3, the last one short. An empty file makes 0
    // and is plain without a read.
    job.stretches = (size + stretch_bytes - 1) / stretch_bytes;
    if (job.stretches == 0)
        return true;
    // The calling thread does its share, so 3 stretches and 8 threads make 2 helpers; a thread
    // count of 0 is taken as 1 and makes none.
    const std::size_t helpers =
        static_cast<std::size_t>(std::min<std::uint64_t>(job.stretches, std::max<std::size_t>(threads, 1))) - 1;
    std::vector<std::unique_ptr<BackgroundTask>> tasks;
    tasks.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
        tasks.push_back(std::make_unique<BackgroundTask>(look_at_stretches, &job));
    look_at_stretches(&job);
    // The helpers use the Job on this stack frame, so all must be done before it goes; the flag is
    // final only then.
    for (const std::unique_ptr<BackgroundTask>& task : tasks)
        task->wait();
    return job.plain.load();
}

}  // namespace veltrim::inspect
