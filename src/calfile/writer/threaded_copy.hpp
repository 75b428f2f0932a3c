#pragma once

// The calibration file's writer: its copy spread over threads, the same
// bytes as the plain copy.

#include <cstdint>

#include "calfile/input/input_file.hpp"
#include "common/float_series.hpp"
#include "staging/staged_file.hpp"

namespace veltrim {

// What copy_in_threads made of the copy.
enum class CopyOutcome {
    not_taken,  // the file is for the plain copy; nothing was read or written
    done,       // the whole copy was written, up to `end`
    failed,     // a read or a write failed, the values ran out, or the
                // file no longer held at the copy what it held when measured
};

// Writes to `update` the copy of `source` that the plain copy makes, every
// chunk that mentions "power_delta" replaced by the line for the next value
// from `start_index` on, with the file cut into ranges of whole lines that
// several threads read by position and copy at once.  The copied ranges are
// written in file order, only a few of them ahead held in memory.  On done,
// `end` is the offset up to which the copy was made, the start of a line;
// what the file holds beyond it, if it grew since it was opened, is left to
// the caller, with `next_index` the index of the value for the next mention.
// Small files, lines too long for a range and memory that cannot be had are
// left to the plain copy before anything is written.
[[nodiscard]] CopyOutcome copy_in_threads(const InputFile& source, StagedFile& update,
                                          std::int32_t start_index, const FloatSeries& values,
                                          std::uint64_t& end, std::int64_t& next_index);

}  // namespace veltrim
