#pragma once

// veltrim-inspect's lab: many tables with the same arguments, inspected on
// several threads, each table's line given out in the order of the tables
// as soon as it and those before it are done.

#include <cstddef>
#include <string>
#include <vector>

#include "threads/worker_threads.hpp"
#include "update/argument_checks.hpp"

namespace veltrim::inspect {

// Takes the lines of a batch, in order, one call each, on whichever thread
// finished the line; never two calls at once.
class BatchSink {
public:
    BatchSink() = default;
    BatchSink(const BatchSink&) = delete;
    BatchSink& operator=(const BatchSink&) = delete;
    virtual ~BatchSink() = default;
    // False when the line could not be taken: the batch then ends early.
    [[nodiscard]] virtual bool take(const std::string& line) = 0;
};

enum class BatchFormat { json_lines, csv };

// The status of one table as veltrim-inspect gives it alone: 0 no update
// due, 1 due, 66 unreadable.
inline constexpr int batch_update_due = 1;
inline constexpr int batch_unreadable = 66;

struct BatchOutcome {
    int worst_status = 0;        // 66 over 1 over 0, of the tables given out
    bool sink_failed = false;    // the sink refused a line; later ones were not made
    std::size_t tables = 0;      // lines the sink took
    std::size_t most_in_flight = 0;  // tables taken but not yet given out, at most
    bool out_of_memory = false;  // a table's line could not be made; later ones were not
};

// The line of the table at `path`: its single report as one line of JSON
// and its status, or the reason it cannot be read; a CSV row for `csv`.
std::string batch_line(const char* path, const UpdateArguments& arguments, BatchFormat format,
                       int& status);

// The CSV header, the names of a batch_line row's fields.
extern const char batch_csv_header[];

// Inspects every table of `paths` with `arguments` on the calling thread and
// up to `helpers` threads started with `create`, at most `window` tables
// (at least helpers + 1) in flight or waiting for the sink, and gives each
// line to `sink` in the order of `paths`.  A thread that cannot be started
// leaves its tables to the others.  The lines do not depend on the threads.
BatchOutcome run_batch(const std::vector<const char*>& paths, const UpdateArguments& arguments,
                       BatchFormat format, std::size_t helpers, std::size_t window,
                       CreateThread create, BatchSink& sink);

}  // namespace veltrim::inspect
