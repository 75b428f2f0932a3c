#pragma once

// Arrays owned by std::unique_ptr and allocated without exceptions: a
// step that finds its memory short hands its work to a plain path that
// needs less, so a missing block is a null pointer, not std::bad_alloc.

#include <cstddef>
#include <memory>
#include <new>

namespace veltrim {

// `count` elements, each value-initialized (zero for the plain structs
// that record a range); null when the memory cannot be had.
template <class T>
[[nodiscard]] std::unique_ptr<T[]> new_zeroed_array(std::size_t count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// `bytes` bytes left as the allocator gives them, untouched until written:
// the pages of a large buffer come only as it is filled.
[[nodiscard]] inline std::unique_ptr<char[]> new_buffer(std::size_t bytes)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[bytes]);
}

}  // namespace veltrim
