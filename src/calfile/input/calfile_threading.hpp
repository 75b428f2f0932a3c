#pragma once

// The calibration file's input: how many threads the reader and the writer
// cut one file over, by its size and the threading policy in force.

#include <cstddef>
#include <cstdint>

#include "threads/threading_policy.hpp"

namespace veltrim {

// The threads, the calling one included, to use on a file of `bytes`
// bytes; 0 when the file is to be handled on the calling thread alone, the
// plain way.
std::size_t calfile_thread_count(std::uint64_t bytes);

}  // namespace veltrim
