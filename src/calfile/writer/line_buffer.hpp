#pragma once

// The calibration file's writer: the size of the buffer it reads lines
// into, and the chunks that size cuts a file into.

#include <cstddef>
#include <cstring>

namespace veltrim {

// The writer reads the calibration file in chunks of at most this many bytes
// less one, like fgets(3) into a buffer of this size, and builds each
// replacement line in a buffer of the same size.
inline constexpr std::size_t line_buffer_size = 128;

// The length of the chunk at `data`, which starts where a chunk does, with
// `left` bytes from there: up to and including the next newline, at most
// line_buffer_size - 1.
inline std::size_t chunk_length(const char* data, std::size_t left)
{
    constexpr std::size_t limit = line_buffer_size - 1;
    const std::size_t take = left < limit ? left : limit;
    const void* newline = std::memchr(data, '\n', take);
    return newline == nullptr
               ? take
               : static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
}

}  // namespace veltrim
