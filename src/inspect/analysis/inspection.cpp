#include "inspect/analysis/inspection.hpp"

#include <syslog.h>
#include <sysexits.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "calfile/input/calfile_threading.hpp"
#include "calfile/writer/power_delta_writer.hpp"
#include "common/log_line.hpp"
#include "common/seam.hpp"
#include "inspect/findings/background_task.hpp"
#include "inspect/findings/plain_line_watch.hpp"

namespace veltrim::inspect {
namespace {

// Each thread's own: inspections on several threads keep their lines apart.
thread_local std::vector<LoggedLine>* collected = nullptr;
// Set while a ConcurrentInspections lives: the collecting sink stays in
// force, and no inspection replaces it.  Written only while no inspection
// runs.
bool collecting_throughout = false;

void collecting_sink(int priority, const char* format, std::va_list arguments)
{
    // A line from outside an inspection has nowhere to go.
    if (collected == nullptr)
        return;
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    collected->push_back({priority, std::move(text)});
}

// Puts the collecting sink in force for its lifetime, unless a
// ConcurrentInspections holds it there already.
class CollectedLog {
public:
    explicit CollectedLog(std::vector<LoggedLine>& lines)
    {
        collected = &lines;
        if (!collecting_throughout)
            collecting_.emplace(log_sink, collecting_sink);
    }
    CollectedLog(const CollectedLog&) = delete;
    CollectedLog& operator=(const CollectedLog&) = delete;
    ~CollectedLog() { collected = nullptr; }

private:
    std::optional<ScopedOverride<LogSink>> collecting_;
};

// Takes the trial's copy and keeps nothing of it but its length.
class CountingSink final : public CopySink {
public:
    CountingSink() = default;
    [[nodiscard]] bool write(const char* /*data*/, std::size_t size) override
    {
        bytes_ += size;
        return true;
    }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
};

struct FindingsOfTable {
    const InputFile& file;
    std::uint64_t spare_values;
    // Known to have a line to look closer at: the quick look is skipped.
    bool known_mixed;
    FindingSummary summary;
    // Set when the run fails before it waits for them (out of memory), so
    // that they are not looked for to the end in vain.
    std::atomic<bool> abandoned{false};
};

void find_in_table(void* argument)
{
    FindingsOfTable& findings = *static_cast<FindingsOfTable*>(argument);
    if (findings.known_mixed)
        findings.summary = summarize_line_by_line(findings.file, findings.spare_values,
                                                  &findings.abandoned);
    else
        findings.summary = summarize_findings(findings.file, findings.spare_values,
                                              &findings.abandoned);
}

// Abandons the findings when the scope is left before they were waited for.
class AbandonUnlessKept {
public:
    explicit AbandonUnlessKept(std::atomic<bool>& abandoned) : abandoned_(abandoned) {}
    AbandonUnlessKept(const AbandonUnlessKept&) = delete;
    AbandonUnlessKept& operator=(const AbandonUnlessKept&) = delete;
    ~AbandonUnlessKept()
    {
        if (!kept_)
            abandoned_.store(true);
    }
    void keep() { kept_ = true; }

private:
    std::atomic<bool>& abandoned_;
    bool kept_ = false;
};

}  // namespace

ConcurrentInspections::ConcurrentInspections() : collecting_(log_sink, collecting_sink)
{
    collecting_throughout = true;
}

ConcurrentInspections::~ConcurrentInspections()
{
    collecting_throughout = false;
}

float Inspection::stored(std::size_t index) const
{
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
        const bool greater = !largest || (std::isnan(change) && !std::isnan(largest_size)) ||
                             size > largest_size;
        if (greater) {
            largest = LargestChange{k, stored, smoothed, change};
            largest_size = size;
        }
    }
    return largest;
}

namespace {

// The inspection once veltrim's computation is done: what the report shows
// of it, and veltrim's own copy code run with only the update file taken
// away, since what it logs and whether it fails depend on the table alone.
void report_on_run(Inspection& inspection)
{
    if (inspection.run.value_count == 0) {
        for (const LoggedLine& line : inspection.log)
            inspection.unreadable = inspection.unreadable || line.priority == LOG_ERR;
        return;
    }

    char text[512];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(inspection.run.error_summation));
    inspection.error_summation_text = text;
    inspection.largest_change = find_largest_change(inspection);

    if (!inspection.run.update_due)
        return;
    CountingSink counted;
    inspection.writer = copy_power_deltas(inspection.file.c_str(), inspection.run.output_offset,
                                          inspection.run.filtered, counted)
                            ? WriterOutcome::written
                            : WriterOutcome::failed;
    inspection.update_bytes = counted.bytes();
}

}  // namespace

void inspect_table(const char* path, const UpdateArguments& arguments, Inspection& inspection)
{
    inspection.file = path;
    inspection.arguments = arguments;
    const CollectedLog log(inspection.log);

    // Most tables have no finding.  Where one table is inspected at a time,
    // veltrim's reader tells such a table as it reads it, and the file is
    // not read again for it; tables inspected side by side take the quick
    // look of their own afterwards.
    InputFile file(path);
    std::optional<PlainLineWatch> watch;
    if (!collecting_throughout && file.is_open())
        watch.emplace(file.descriptor(), file.size_at_open());
    inspection.run =
        compute_update(file, path, arguments.taps, arguments.cutoff, arguments.error_limit);
    const bool plain = watch && watch->only_plain_mentions();

    // The findings are looked for while the rest of the inspection runs, on
    // a thread of their own where veltrim would spread the same file over
    // threads; a device's table, and every table of a sweep or a batch,
    // stays on the calling thread.
    FindingsOfTable findings{file, spare_values(inspection), watch.has_value(), {}};
    std::optional<BackgroundTask> finding;
    if (!plain)
        finding.emplace(find_in_table, &findings, calfile_thread_count(file.size_at_open()) > 0);
    AbandonUnlessKept abandon(findings.abandoned);
    report_on_run(inspection);
    abandon.keep();
    if (finding)
        finding->wait();
    inspection.findings = std::move(findings.summary);
    if (inspection.unreadable)
        inspection.findings = FindingSummary{};
}

std::uint64_t spare_values(const Inspection& inspection)
{
    return static_cast<std::uint64_t>(inspection.arguments.taps) / 2;
}

bool copy_update(const Inspection& inspection, CopySink& sink)
{
    std::vector<LoggedLine> repeated;
    const CollectedLog log(repeated);
    return copy_power_deltas(inspection.file.c_str(), inspection.run.output_offset,
                             inspection.run.filtered, sink);
}

const char* priority_name(int priority)
{
    static const char* const names[] = {"LOG_EMERG",   "LOG_ALERT",  "LOG_CRIT", "LOG_ERR",
                                        "LOG_WARNING", "LOG_NOTICE", "LOG_INFO", "LOG_DEBUG"};
    return names[LOG_PRI(priority)];
}

int veltrim_status(const Inspection& inspection)
{
    return inspection.writer == WriterOutcome::failed ? EX_IOERR : EX_OK;
}

}  // namespace veltrim::inspect
