#pragma once

// The calibration file's input: the whole lines among bytes read from the
// middle of the file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace veltrim {

// The whole lines of the `length` bytes at `data`, read from `position` of
// a file: from the first byte when that is the file's first, else from the
// byte after the first newline, up to and including the last newline.
// Empty when the bytes hold no whole line.
inline std::string_view whole_lines(std::uint64_t position, const char* data,
                                    std::size_t length)
{
    const char* from = data;
    if (position != 0) {
        const void* newline = std::memchr(data, '\n', length);
        if (newline == nullptr)
            return {};
        from = static_cast<const char*>(newline) + 1;
    }
    const auto left = static_cast<std::size_t>(data + length - from);
    const void* last = left == 0 ? nullptr : memrchr(from, '\n', left);
    if (last == nullptr)
        return {};
    return {from, static_cast<std::size_t>(static_cast<const char*>(last) + 1 - from)};
}

}  // namespace veltrim
