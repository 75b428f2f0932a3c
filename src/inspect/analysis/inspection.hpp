#pragma once

// veltrim-inspect's analysis: veltrim's own computation on a table, and
// what it found, for every report to show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calfile/writer/power_delta_writer.hpp"
#include "common/log_line.hpp"
#include "common/seam.hpp"
#include "inspect/findings/findings.hpp"
#include "update/argument_checks.hpp"
#include "update/update_run.hpp"

namespace veltrim::inspect {

// One line that the tool logged, as syslog would have received it.
struct LoggedLine {
    int priority = 0;
    std::string text;
};

// The greatest difference between a stored value and the value the update
// file would give it.
struct LargestChange {
    std::size_t index = 0;  // of the value in the table, from 0
    float stored = 0.0F;
    float smoothed = 0.0F;
    double change = 0.0;    // smoothed - stored
};

enum class WriterOutcome {
    not_run,    // no update due
    written,    // the writer returned true
    failed,     // the writer returned false
};

struct Inspection {
    std::string file;
    UpdateArguments arguments;
    UpdateComputation run;
    bool unreadable = false;           // the reader reported a failure
    std::string error_summation_text;  // as logged, after "Error Summation "
    std::optional<LargestChange> largest_change;
    WriterOutcome writer = WriterOutcome::not_run;  // veltrim's writer, as tried
    std::uint64_t update_bytes = 0;    // the size of the update the trial made
    std::vector<LoggedLine> log;       // in order
    FindingSummary findings;           // of a table that could be read

    // The value at `index` of the table as stored, and as the update file
    // would hold it.
    float stored(std::size_t index) const;
    float smoothed(std::size_t index) const;
};

// Runs veltrim's computation on `path` with a collecting log in force, and,
// when an update is due, tries veltrim's writer on it: the copy it would
// make goes into a sink that only counts its bytes, so its log lines and
// outcome are known without a file being made.  Nothing reaches syslog.
void inspect_table(const char* path, const UpdateArguments& arguments, Inspection& inspection);

// While one lives, inspect_table may run on several threads at once, each
// inspection's log lines kept apart, none reaching syslog.  Made and
// destroyed on one thread while no inspection runs.
class ConcurrentInspections {
public:
    ConcurrentInspections();
    ~ConcurrentInspections();
    ConcurrentInspections(const ConcurrentInspections&) = delete;
    ConcurrentInspections& operator=(const ConcurrentInspections&) = delete;

private:
    ScopedOverride<LogSink> collecting_;
};

// How many values veltrim's writer has beyond one for each value read: half
// the taps.
std::uint64_t spare_values(const Inspection& inspection);

// Makes the update of a successful trial once more, into `sink`.  The lines
// the copy logs are the trial's again and are dropped; false when the copy
// fails, the sink's own failure included.
[[nodiscard]] bool copy_update(const Inspection& inspection, CopySink& sink);

// The first index of greatest |smoothed - stored|; a change that is not a
// number counts as greater than every other.  Nothing for an empty table.
std::optional<LargestChange> find_largest_change(const Inspection& inspection);

// The name syslog(3) gives to the level of `priority`, LOG_INFO for one.
const char* priority_name(int priority);

// veltrim's exit status for this table: 74 when its writer would fail.
int veltrim_status(const Inspection& inspection);

}  // namespace veltrim::inspect
