#pragma once

// The update, below both tools' front ends: the run from the calibration
// file to the decision, and on to the update file.  veltrim's driver runs
// it; veltrim-inspect stops at the decision.

#include <cstddef>
#include <cstdint>

#include "common/float_series.hpp"

namespace veltrim {

class FirScratch;
class InputFile;
class ReadObserver;

// run_update: designs the taps, reads the calibration values, pads and
// filters them, logs the error summation and, only when it exceeds
// `error_limit`, writes the update file.  Returns the exit status: EX_OK, or
// EX_IOERR when the update file could not be written.  The arguments are
// those that check_arguments accepted.
int run_update(std::int32_t taps, float cutoff, std::int32_t error_limit);

// The same, from the calibration file at `calibration_path` to the update
// file at `update_path`.  The run holds the update file's lock
// (UpdateLock) from its start to its end, so that runs at the same time
// take turns, and opens the calibration file once: the copy is made from
// the very file the values were read from.  Where the table is read on
// threads and its first values already pass the limit, the update file is
// made, unnamed, beside the read, and its room set aside there
// (update_forecast.hpp, update_reservation.hpp).
int run_update_at(const char* calibration_path, const char* update_path, std::int32_t taps,
                  float cutoff, std::int32_t error_limit);

// Everything a run computes before it writes.  The members are released in
// the reverse of their order: the filtered series first, the taps last.
struct UpdateComputation {
    FloatSeries taps;             // the designed taps
    FloatSeries padded;           // the values read, then padded in place
    FloatSeries filtered;         // empty when nothing was read
    std::size_t value_count = 0;  // values read, before the padding
    std::int32_t output_offset = 0;
    float error_summation = 0.0F;
    bool update_due = false;      // the sum exceeds the limit
};

// The run up to the decision, on the calibration file at `path`: designs the
// taps, reads, pads, filters, sums and logs the sum as run_update does.  When
// nothing could be read, value_count is 0 and nothing is logged beyond what
// the reader logs.  The writer alone is left to the caller.
UpdateComputation compute_update(const char* path, std::int32_t taps, float cutoff,
                                 std::int32_t error_limit);

// The same, reading from `file`, opened from `path`, which stays open; where
// the file is read on threads, `observer` is shown what they read.
UpdateComputation compute_update(InputFile& file, const char* path, std::int32_t taps,
                                 float cutoff, std::int32_t error_limit,
                                 ReadObserver* observer = nullptr);

// The run from the values on: `run.taps` holds the designed taps and
// `run.padded` the values read (at least one), best with room for 2 * taps
// more.  Pads, filters, sums and logs the sum as compute_update does, and
// decides.  For a caller that reads a table once and computes it many times.
void smooth_and_sum(UpdateComputation& run, std::int32_t taps, std::int32_t error_limit);

// The same with the filter's scratch given (see fir_scratch_for), for a
// caller that filters many times and makes it once; null: made here.
void smooth_and_sum(UpdateComputation& run, std::int32_t taps, std::int32_t error_limit,
                    const FirScratch* scratch);

// Puts `copies` copies of the first value in front of `values` and as many
// copies of the last value behind it.  `values` must not be empty.
void edge_padding(FloatSeries& values, std::size_t copies);

// The float sum of |padded[i] - filtered[i]| for i = first .. first+count-1,
// in increasing order; both series are read at the same index.
float error_summation(const FloatSeries& padded, const FloatSeries& filtered,
                      std::size_t first, std::size_t count);

}  // namespace veltrim
