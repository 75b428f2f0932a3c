#pragma once

// veltrim-inspect's lab: one table, read once, computed for every pair of a
// cutoff and a tap count, each pair as veltrim would compute it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/analysis/inspection.hpp"
#include "inspect/lab/sweep_values.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim::inspect {

// What one pair gives.  With no value read there is no sum: the text is
// empty and the cell never due.
struct SweepCell {
    std::size_t cutoff = 0;  // index into Sweep::values.cutoffs
    std::size_t taps = 0;    // index into Sweep::values.taps
    float error_summation = 0.0F;
    std::string error_summation_text;  // as veltrim logs it, "%f"
    bool update_due = false;
    std::optional<LargestChange> largest_change;
};

struct Sweep {
    std::string file;
    SweepValues values;
    bool unreadable = false;       // the reader reported a failure
    bool out_of_memory = false;    // a pair could not be computed; the cells are incomplete
    std::size_t value_count = 0;   // values read
    std::vector<SweepCell> cells;  // tap counts outer, cutoffs inner

    [[nodiscard]] const SweepCell& cell(std::size_t taps, std::size_t cutoff) const
    {
        return cells[taps * values.cutoffs.size() + cutoff];
    }
    // Whether any pair would update.
    [[nodiscard]] bool any_due() const;
    // The pair with the smallest sum that is not due (the first of equals),
    // a sum that is not a number never chosen; none when there is no such.
    [[nodiscard]] const SweepCell* best() const;
};

// Reads the table at `path` once, with nothing logged anywhere, and
// computes each pair of `values` with veltrim's own tap design, padding,
// filter and sum, on the calling thread and up to `helpers` threads
// started with `create` (a thread that cannot be started leaves its pairs
// to the others).  Every cell holds the bits a single run would give.
void sweep_table(const char* path, const SweepValues& values, std::size_t helpers,
                 CreateThread create, Sweep& sweep);

}  // namespace veltrim::inspect
