#include "inspect/lab/sweep.hpp"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>

#include "calfile/reader/power_delta_reader.hpp"
#include "common/log_line.hpp"
#include "common/seam.hpp"
#include "filter/fir_filter.hpp"
#include "filter/lowpass_design.hpp"
#include "inspect/lab/calling_thread_steps.hpp"
#include "update/update_run.hpp"

namespace veltrim::inspect {
namespace {

// Whether the read logged a failure; every line is dropped, none reaches
// syslog.  Written only while one thread runs, read by none but it.
bool failure_logged = false;

void noting_sink(int priority, const char* /*format*/, std::va_list /*arguments*/)
{
    if (LOG_PRI(priority) == LOG_ERR)
        failure_logged = true;
}

// Puts the noting sink in force for its lifetime.
class QuietLog {
public:
    QuietLog() : noting_(log_sink, noting_sink) { failure_logged = false; }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
    ~QuietLog() = default;

private:
    ScopedOverride<LogSink> noting_;
};

// What the threads of a sweep share: each takes the next pair not taken
// until none is left, and writes only that pair's cell.
struct SweepWork {
    const FloatSeries* values;
    Sweep* sweep;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> out_of_memory{false};
};

// One pair, as compute_update computes it after its read.
void compute_cell(const FloatSeries& values, const SweepValues& axes, const FirScratch& scratch,
                  SweepCell& cell)
{
    Inspection pair;
    pair.arguments.taps = axes.taps[cell.taps];
    pair.arguments.cutoff = axes.cutoffs[cell.cutoff].value;
    pair.arguments.error_limit = axes.error_limit;
    UpdateComputation& run = pair.run;
    design_lowpass_taps(pair.arguments.taps, pair.arguments.cutoff, run.taps);
    run.padded.reserve(values.size() + 2 * static_cast<std::size_t>(pair.arguments.taps));
    run.padded.assign(values.begin(), values.end());
    smooth_and_sum(run, pair.arguments.taps, pair.arguments.error_limit, &scratch);

    cell.error_summation = run.error_summation;
    char text[512];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(run.error_summation));
    cell.error_summation_text = text;
    cell.update_due = run.update_due;
    cell.largest_change = find_largest_change(pair);
}

void compute_cells(SweepWork& work);

// Memory that runs out on a thread is told to the caller, not thrown out of
// the thread, which would end the process; the other threads stop too.
void take_cells(void* shared)
{
    SweepWork& work = *static_cast<SweepWork*>(shared);
    try {
        compute_cells(work);
    } catch (const std::bad_alloc&) {
        work.out_of_memory.store(true, std::memory_order_relaxed);
    }
}

void compute_cells(SweepWork& work)
{
    std::vector<SweepCell>& cells = work.sweep->cells;
    if (cells.empty())
        return;
    // Made once for all the thread's pairs: made for each, its pages cost
    // more than the filter.  Slots for the threads the filter would use on
    // the largest pair; a smaller one uses fewer, with the same bits.
    const std::vector<std::int32_t>& taps = work.sweep->values.taps;
    const auto most_taps = static_cast<std::size_t>(*std::max_element(taps.begin(), taps.end()));
    const FirScratch scratch =
        fir_scratch_for(work.values->size() + 2 * most_taps, most_taps);
    for (;;) {
        const std::size_t index = work.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= cells.size() || work.out_of_memory.load(std::memory_order_relaxed))
            return;
        compute_cell(*work.values, work.sweep->values, scratch, cells[index]);
    }
}

}  // namespace

bool Sweep::any_due() const
{
    for (const SweepCell& c : cells)
        if (c.update_due)
            return true;
    return false;
}

const SweepCell* Sweep::best() const
{
    const SweepCell* best = nullptr;
    if (value_count == 0)
        return best;
    for (const SweepCell& c : cells) {
        if (c.update_due || std::isnan(c.error_summation))
            continue;
        if (best == nullptr || c.error_summation < best->error_summation)
            best = &c;
    }
    return best;
}

void sweep_table(const char* path, const SweepValues& values, std::size_t helpers,
                 CreateThread create, Sweep& sweep)
{
    sweep.file = path;
    sweep.values = values;
    sweep.cells.clear();
    for (std::size_t t = 0; t < values.taps.size(); ++t)
        for (std::size_t c = 0; c < values.cutoffs.size(); ++c) {
            SweepCell cell;
            cell.cutoff = c;
            cell.taps = t;
            sweep.cells.push_back(cell);
        }

    const QuietLog log;
    FloatSeries table;
    if (!read_power_deltas(path, table)) {
        sweep.unreadable = failure_logged;
        return;
    }
    sweep.value_count = table.size();
    SweepWork work{&table, &sweep};
    if (helpers + 1 > sweep.cells.size())
        helpers = sweep.cells.empty() ? 0 : sweep.cells.size() - 1;
    if (helpers == 0) {
        // One thread: the filter may spread a large table over its own.
        take_cells(&work);
    } else {
        const CallingThreadSteps calling_thread_only;
        run_on_threads(helpers, take_cells, &work, create);
    }
    sweep.out_of_memory = work.out_of_memory.load(std::memory_order_relaxed);
}

}  // namespace veltrim::inspect
