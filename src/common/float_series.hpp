#pragma once

// The series of floats that every room passes on, and a reserve that
// reports a shortage of memory instead of throwing.

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace veltrim {

// Hands out memory as std::allocator does, but leaves a float that a
// series grows by without a value unset instead of zeroing it: a series
// about to be overwritten in full, the filter's output, then costs no pass
// over its memory beforehand.
template <class T>
class OverwriteAllocator {
public:
    using value_type = T;

    OverwriteAllocator() = default;
    // Allocators of one family convert to each other implicitly.
    template <class U>
    // cppcheck-suppress noExplicitConstructor
    constexpr OverwriteAllocator(const OverwriteAllocator<U>& /*other*/) noexcept
    {
    }

    [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept
    {
        std::allocator<T>().deallocate(block, count);
    }

    // Default-initialized: for a float, no value at all.
    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments)
    {
        std::construct_at(place, std::forward<Arguments>(arguments)...);
    }

    template <class U>
    constexpr bool operator==(const OverwriteAllocator<U>& /*other*/) const noexcept
    {
        return true;
    }
};

// The one container of the tool: a contiguous, growable run of 32-bit
// floats.  Taps, calibration values and filtered values all live in one.
// FloatSeries(n) and resize(n) leave the new values unset: give them one,
// FloatSeries(n, 0.0F), wherever they may be read before they are written.
using FloatSeries = std::vector<float, OverwriteAllocator<float>>;

// Makes room in `series` for `count` values in all, as reserve() does, but
// tells of memory that cannot be had by its result, for a fast path that
// has a plainer one to fall back on.  On false the series is as it was.
[[nodiscard]] inline bool reserve_if_possible(FloatSeries& series, std::size_t count)
{
    try {
        series.reserve(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace veltrim
