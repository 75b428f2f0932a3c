#pragma once

// The calibration file's writer: its copy spread over threads, the same
// bytes as the plain copy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "calfile/input/input_file.hpp"
#include "calfile/writer/line_layout.hpp"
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
// With a `layout` of the file taken while it was read, the copy uses its
// measure in place of its own, and reads the file once.
[[nodiscard]] CopyOutcome copy_in_threads(const InputFile& source, StagedFile& update,
                                          std::int32_t start_index, const FloatSeries& values,
                                          std::uint64_t& end, std::int64_t& next_index,
                                          const LineLayout* layout = nullptr);

// Where the copy of a file of `size` bytes would take threads, the layout
// that would spare it its own measure, to be shown the reads of the file.
void prepare_layout(std::uint64_t size, std::optional<LineLayout>& layout);

// The copy's own measure of `source`, as copy_in_threads takes it; false
// where the copy would take no threads or its measure is not done.  What a
// LineLayout's is held to.
[[nodiscard]] bool measure_for_copy(const InputFile& source,
                                    std::unique_ptr<LineRange[]>& ranges,
                                    std::size_t& range_count);

}  // namespace veltrim
