#pragma once

// The calibration file's writer: its entry point, from the series of
// values to the staged update file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/float_series.hpp"

namespace veltrim {

class LineLayout;

class InputFile;
class StagedFile;

// write_power_deltas: makes the update file, a copy of the calibration file
// in which every chunk that mentions "power_delta" is replaced by a fresh
// element carrying the next value.  The k-th such chunk, counting from 0,
// takes values[start_index + k]; every other chunk is copied byte for byte.
// Chunks are lines, a line longer than 127 bytes being split as fgets(3)
// would split it.
//
// The copy replaces the update file only once it is complete.  Any failure
// (either file cannot be opened, the calibration file is no regular file,
// a read, write or close fails, the file
// mentions "power_delta" more often than there are values from start_index
// on) logs "Unable to update cal file" and returns false; the update file is
// then left empty where it could be replaced, untouched where it could not,
// and never holds a partial copy.  The calibration file is only ever read.
[[nodiscard]] bool write_power_deltas(std::int32_t start_index, const FloatSeries& values);

// The same, from the file at `source_path` to the one at `target_path`.
[[nodiscard]] bool write_power_deltas(const char* source_path, const char* target_path,
                        std::int32_t start_index, const FloatSeries& values);

// The same, from `source` as it was opened (read again from its start, by
// position, whatever was read from it before) to the file at `target_path`.
// The update file's mode is the calibration file's permission bits less
// the execute ones and the umask: no more readable than the calibration
// file.  With a `layout` of the file taken while it was read, the copy
// reads the file once rather than twice.  With an open `staged` update file,
// made by the caller for `target_path` with update_file_mode(source) and
// nothing written to it yet, the copy goes there; null: it is made here.
[[nodiscard]] bool write_power_deltas(const InputFile& source, const char* target_path,
                                      std::int32_t start_index, const FloatSeries& values,
                                      const LineLayout* layout = nullptr,
                                      StagedFile* staged = nullptr);

// The mode the update file is made with: the calibration file's permission
// bits less the execute ones (the umask takes its part when it is made).
[[nodiscard]] mode_t update_file_mode(const InputFile& source);

// What copy_power_deltas hands the copy to, in order, instead of an update
// file: a sink that only counts the bytes, or an output of another tool.
class CopySink {
public:
    CopySink(const CopySink&) = delete;
    CopySink& operator=(const CopySink&) = delete;

    // Takes the next `size` bytes of the copy; false when they cannot be
    // taken, which ends the copy as a failed write does.
    [[nodiscard]] virtual bool write(const char* data, std::size_t size) = 0;

protected:
    CopySink() = default;
    ~CopySink() = default;
};

// The copy that write_power_deltas makes of the file at `source_path`, byte
// for byte and with the same log lines, written into `sink`: nothing is
// created, staged or renamed.  "Unable to update cal file" and false when the
// calibration file cannot be opened or read, a mention finds no value left or
// the sink refuses bytes; the sink may then hold part of the copy.
[[nodiscard]] bool copy_power_deltas(const char* source_path, std::int32_t start_index,
                                     const FloatSeries& values, CopySink& sink);

}  // namespace veltrim
