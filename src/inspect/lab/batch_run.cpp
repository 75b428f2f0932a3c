#include "inspect/lab/batch_run.hpp"

#include <pthread.h>

#include <new>

#include "inspect/analysis/inspection.hpp"
#include "inspect/analysis/read_failure.hpp"
#include "inspect/lab/calling_thread_steps.hpp"
#include "inspect/lab/json_lines.hpp"
#include "inspect/lab/sweep_reports.hpp"
#include "inspect/reports/number_text.hpp"
#include "inspect/reports/report_json.hpp"

namespace veltrim::inspect {
namespace {

// 66 over 1 over 0.
int worse(int a, int b)
{
    const auto rank = [](int status) {
        return status == batch_unreadable ? 2 : status == batch_update_due ? 1 : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

// A line made, waiting for those before it to be given out.
struct Slot {
    bool ready = false;
    std::string line;
    int status = 0;
};

// What the threads of a batch share, guarded by `lock`: each takes the next
// table not taken while the window has room, makes its line, and the
// thread that finds no one giving lines out gives out every line ready in
// order.
struct BatchWork {
    const std::vector<const char*>* paths = nullptr;
    const UpdateArguments* arguments = nullptr;
    BatchFormat format = BatchFormat::json_lines;
    BatchSink* sink = nullptr;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t room = PTHREAD_COND_INITIALIZER;  // next_to_give moved, or stop
    std::vector<Slot> slots;                         // table i in slots[i % size]
    std::size_t next_to_take = 0;
    std::size_t next_to_give = 0;
    bool giving = false;
    bool stop = false;
    BatchOutcome outcome;
};

// With the lock held: gives out the lines ready, in order.  The lock is let
// go while the sink takes one.
void give_ready_lines(BatchWork& work)
{
    const std::size_t count = work.paths->size();
    while (!work.stop && work.next_to_give < count) {
        Slot& slot = work.slots[work.next_to_give % work.slots.size()];
        if (!slot.ready)
            return;
        const std::string line = std::move(slot.line);
        const int status = slot.status;
        slot = Slot{};
        pthread_mutex_unlock(&work.lock);
        const bool taken = work.sink->take(line);
        pthread_mutex_lock(&work.lock);
        if (taken) {
            ++work.outcome.tables;
            work.outcome.worst_status = worse(work.outcome.worst_status, status);
        } else {
            work.stop = true;
            work.outcome.sink_failed = true;
        }
        ++work.next_to_give;
        pthread_cond_broadcast(&work.room);
    }
}

void take_tables(void* shared)
{
    BatchWork& work = *static_cast<BatchWork*>(shared);
    const std::size_t count = work.paths->size();
    pthread_mutex_lock(&work.lock);
    while (!work.stop && work.next_to_take < count) {
        if (work.next_to_take >= work.next_to_give + work.slots.size()) {
            pthread_cond_wait(&work.room, &work.lock);
            continue;
        }
        const std::size_t index = work.next_to_take++;
        const std::size_t in_flight = work.next_to_take - work.next_to_give;
        if (in_flight > work.outcome.most_in_flight)
            work.outcome.most_in_flight = in_flight;
        pthread_mutex_unlock(&work.lock);
        int status = 0;
        std::string line;
        // Memory that runs out on a thread is told to the caller, not
        // thrown out of the thread, which would end the process.
        bool made = true;
        try {
            line = batch_line((*work.paths)[index], *work.arguments, work.format, status);
        } catch (const std::bad_alloc&) {
            made = false;
        }
        pthread_mutex_lock(&work.lock);
        if (!made) {
            work.stop = true;
            work.outcome.out_of_memory = true;
            pthread_cond_broadcast(&work.room);
            break;
        }
        Slot& slot = work.slots[index % work.slots.size()];
        slot.line = std::move(line);
        slot.status = status;
        slot.ready = true;
        if (!work.giving) {
            work.giving = true;
            give_ready_lines(work);
            work.giving = false;
        }
    }
    pthread_mutex_unlock(&work.lock);
}

}  // namespace

const char batch_csv_header[] =
    "file,values,error_summation,update_due,veltrim_status,largest_change,status,error";

std::string batch_line(const char* path, const UpdateArguments& arguments, BatchFormat format,
                       int& status)
{
    Inspection inspection;
    inspect_table(path, arguments, inspection);
    const bool csv = format == BatchFormat::csv;
    if (inspection.unreadable) {
        status = batch_unreadable;
        const std::string reason = "cannot read" + read_failure(path);
        if (csv)
            return csv_field(path) + ",,,,,," + std::to_string(status) + ',' + csv_field(reason);
        return "{\"schema\": " + std::to_string(json_report_schema) +
               ",\"file\": " + json_string(path) + ",\"status\": " + std::to_string(status) +
               ",\"error\": " + json_string(reason) + "}";
    }
    status = inspection.run.update_due ? batch_update_due : 0;
    if (csv) {
        const std::optional<LargestChange>& largest = inspection.largest_change;
        return csv_field(path) + ',' + std::to_string(inspection.run.value_count) + ',' +
               inspection.error_summation_text + ',' +
               (inspection.run.update_due ? "true" : "false") + ',' +
               std::to_string(veltrim_status(inspection)) + ',' +
               (largest ? shortest_text(largest->change) : "") + ',' + std::to_string(status) +
               ',';
    }
    std::string line = one_json_line(render_json(inspection));
    // The single report, and the batch's one addition before its end.
    line.insert(line.rfind('}'), ",\"status\": " + std::to_string(status));
    return line;
}

BatchOutcome run_batch(const std::vector<const char*>& paths, const UpdateArguments& arguments,
                       BatchFormat format, std::size_t helpers, std::size_t window,
                       CreateThread create, BatchSink& sink)
{
    BatchWork work;
    work.paths = &paths;
    work.arguments = &arguments;
    work.format = format;
    work.sink = &sink;
    if (helpers + 1 > paths.size())
        helpers = paths.empty() ? 0 : paths.size() - 1;
    if (helpers > max_worker_helpers)
        helpers = max_worker_helpers;
    work.slots.resize(window < helpers + 1 ? helpers + 1 : window);

    const ConcurrentInspections log;
    if (helpers == 0) {
        // One thread: the reader and the filter may use their own on a
        // large table.
        take_tables(&work);
    } else {
        const CallingThreadSteps calling_thread_only;
        run_on_threads(helpers, take_tables, &work, create);
    }
    pthread_cond_destroy(&work.room);
    pthread_mutex_destroy(&work.lock);
    return work.outcome;
}

}  // namespace veltrim::inspect
