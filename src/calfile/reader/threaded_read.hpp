#pragma once

// The calibration file's reader: its scan spread over threads, the same
// values as the plain scan.

#include <cstddef>

#include "calfile/input/input_file.hpp"
#include "calfile/input/read_observer.hpp"
#include "common/float_series.hpp"

namespace veltrim {

enum class ReadOutcome {
    not_taken,        // the file is for the plain scan; `values` is as it was
    short_of_memory,  // the same, for want of memory
    done,             // the values of the whole file were appended
    failed,           // a read failed; `values` is as it was
};

// Appends the values of the tokens of `file` that hold the closing tag, as
// the plain scan does, with the file cut into ranges that several threads
// read by position and scan at once.  Small files, tokens too long for a
// thread's buffer and memory that cannot be had are left to the plain scan.
// Bytes found past the size the file had when it was opened are scanned too,
// on the calling thread.  Leaves the offset of file.read() where it was.
// Once done, `values` has room for `room_after` more values.  With an
// `observer`, it is shown every byte the threads read of the size the file
// had when it was opened, once.
[[nodiscard]] ReadOutcome read_in_threads(InputFile& file, FloatSeries& values,
                                          std::size_t room_after,
                                          ReadObserver* observer = nullptr);

}  // namespace veltrim
