#pragma once

// The calibration file's writer: the file cut into the chunks it copies
// or replaces.

#include <cstddef>
#include <string_view>

#include "calfile/input/byte_input.hpp"
#include "calfile/writer/line_buffer.hpp"

namespace veltrim {

// A file cut into the chunks that fgets(3) into a buffer of line_buffer_size
// bytes would read: the bytes up to and including the next newline, but at
// most line_buffer_size - 1 of them.  Every byte counts, NUL included.  The
// file is read through the caller's buffer of `size` bytes (at least one),
// which any size fills with the same chunks.
class LineChunks {
public:
    LineChunks(ByteInput& file, char* buffer, std::size_t size)
        : file_(file), buffer_(buffer), size_(size)
    {
    }
    LineChunks(const LineChunks&) = delete;
    LineChunks& operator=(const LineChunks&) = delete;

    // The next chunk; empty at the end of the input.  It lies in this
    // object's buffer or, when it straddles two reads, in `spare`, and stays
    // valid until the next call or until `spare` is written.
    [[nodiscard]] std::string_view next(char (&spare)[line_buffer_size]);

private:
    [[nodiscard]] bool refill();

    ByteInput& file_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    char* buffer_;
    std::size_t size_;
};

}  // namespace veltrim
