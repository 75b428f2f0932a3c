/*
 * Runs veltrim's own computation on one table and, when an update is due, its writer too, and
 * gathers values, log lines and outcomes in an Inspection. The writer goes to the caller's target
 * if there is one, and to a scratch directory if there is none or the target fails. Log lines are
 * caught by a sink in force while inspect_table runs; it finds its list through a variable shared
 * by the whole process, so inspections must not overlap.
 */
#include "inspect/inspection.hpp"

#include <syslog.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calfile/power_delta_writer.hpp"
#include "common/log_line.hpp"

namespace veltrim::inspect {
namespace {

// Where the sink puts its lines, since its signature has no room for a context. Null while no
// CollectedLog lives.
std::vector<LoggedLine>* collected = nullptr;

void collecting_sink(int priority, const char* format, std::va_list arguments)
{
    // Measuring uses up a va_list, so it works on a copy and the original is left for the
    // formatting.
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    // The + 1 lets the terminating null fall on the string's own terminator; with size() alone the
    // last character would be cut off.
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    collected->push_back({priority, std::move(text)});
}

// Puts the collecting sink in force for its lifetime.
class CollectedLog {
public:
    explicit CollectedLog(std::vector<LoggedLine>& lines)
    {
        // The list is set before the sink goes in, and cleared after it comes out, so the sink
        // never meets a null list.
        collected = &lines;
        replaced_ = replace_log_sink(collecting_sink);
    }
    CollectedLog(const CollectedLog&) = delete;
    CollectedLog& operator=(const CollectedLog&) = delete;
    ~CollectedLog()
    {
        replace_log_sink(replaced_);
        collected = nullptr;
    }

private:
    LogSink replaced_ = nullptr;
};

// A private directory for the writer's scratch copy, removed with its
// content when the object goes out of scope.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        const char* base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = "/tmp";
        const std::string pattern = std::string(base) + "/veltrim-inspect.XXXXXX";
        // mkdtemp writes the name it chose over the X's, so it gets a copy; the pattern stays
        // whole for the failure message.
        directory_ = pattern;
        if (::mkdtemp(directory_.data()) == nullptr) {
            failure_ = pattern + ": " + std::strerror(errno);
            // An empty name marks the failure, both for made() and for the destructor, which then
            // removes nothing.
            directory_.clear();
            return;
        }
        file_ = directory_ + "/calibration.xml";
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory()
    {
        if (directory_.empty())
            return;
        // The writer leaves at most the one file; a failure to remove it
        // costs nothing but a stray file in the scratch area.
        ::unlink(file_.c_str());
        ::rmdir(directory_.c_str());
    }

    [[nodiscard]] bool made() const { return !directory_.empty(); }
    const std::string& failure() const { return failure_; }
    const char* file() const { return file_.c_str(); }

private:
    std::string directory_;
    std::string file_;
    std::string failure_;
};

}  // namespace

float Inspection::stored(std::size_t index) const
{
    // The stored values stand after the first `taps` entries of the padded series: with 5 taps,
    // value 0 is padded[5].
    return run.padded[static_cast<std::size_t>(arguments.taps) + index];
}

float Inspection::smoothed(std::size_t index) const
{
    return run.filtered[static_cast<std::size_t>(run.output_offset) + index];
}

std::optional<LargestChange> find_largest_change(const Inspection& inspection)
{
    std::optional<LargestChange> largest;
    double largest_size = 0.0;
    for (std::size_t k = 0; k < inspection.run.value_count; ++k) {
        const float stored = inspection.stored(k);
        const float smoothed = inspection.smoothed(k);
        const double change = static_cast<double>(smoothed) - static_cast<double>(stored);
        const double size = std::fabs(change);
        // The first value always counts, ties keep the earlier one, and a NaN beats every number
        // and is then kept. Changes of 0.5, -0.75 and 0.75 give index 1.
        const bool greater = !largest || (std::isnan(change) && !std::isnan(largest_size)) ||
                             size > largest_size;
        if (greater) {
            largest = LargestChange{k, stored, smoothed, change};
            largest_size = size;
        }
    }
    return largest;
}

bool inspect_table(const char* path, const UpdateArguments& arguments, WriterTarget target,
                   Inspection& inspection, std::string& scratch_failure)
{
    inspection.file = path;
    inspection.arguments = arguments;
    CollectedLog log(inspection.log);

    inspection.run =
        compute_update(path, arguments.taps, arguments.cutoff, arguments.error_limit);
    if (inspection.run.value_count == 0) {
        // Without values there is nothing to compare or write. A logged error tells a table that
        // could not be read from one that merely holds none.
        for (const LoggedLine& line : inspection.log)
            inspection.unreadable = inspection.unreadable || line.priority == LOG_ERR;
        return true;
    }

    char text[512];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(inspection.run.error_summation));
    inspection.error_summation_text = text;
    inspection.largest_change = find_largest_change(inspection);

    if (!inspection.run.update_due)
        return true;
    const UpdateComputation& run = inspection.run;
    if (target.path != nullptr) {
        // Marks where the attempt on the target starts in the log, so that a failed attempt's
        // lines can be dropped and the scratch attempt's lines are not mixed with them.
        const std::size_t logged_before = inspection.log.size();
        inspection.output = write_power_deltas(path, target.path, run.output_offset,
                                               run.filtered)
                                ? WriterOutcome::written
                                : WriterOutcome::failed;
        // A copy that could be written says what veltrim's writer would say.
        // A failure may be the target's own, so the scratch copy decides.
        if (inspection.output == WriterOutcome::written) {
            inspection.writer = WriterOutcome::written;
            return true;
        }
        inspection.log.resize(logged_before);
    }
    ScratchDirectory scratch;
    if (!scratch.made()) {
        // The one case that returns false: with no place to write, the writer's outcome stays
        // unknown. A writer that fails is a result, and returns true.
        scratch_failure = scratch.failure();
        return false;
    }
    inspection.writer = write_power_deltas(path, scratch.file(), run.output_offset, run.filtered)
                            ? WriterOutcome::written
                            : WriterOutcome::failed;
    return true;
}

const char* priority_name(int priority)
{
    static const char* const names[] = {"LOG_EMERG",   "LOG_ALERT",  "LOG_CRIT", "LOG_ERR",
                                        "LOG_WARNING", "LOG_NOTICE", "LOG_INFO", "LOG_DEBUG"};
    // LOG_PRI keeps the low three bits, so a facility mixed into the priority still gives an index
    // from 0 to 7.
    return names[LOG_PRI(priority)];
}

int veltrim_status(const Inspection& inspection)
{
    // Only the writer's outcome counts: a failed output whose scratch copy was written still gives
    // EX_OK, as does a table with no update due.
    return inspection.writer == WriterOutcome::failed ? EX_IOERR : EX_OK;
}

}  // namespace veltrim::inspect
