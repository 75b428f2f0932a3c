/*
 * Sizes an array of notes once, a slot per 16 KiB plus 1024, and hands slots out to threads by an
 * atomic counter.
 */
#include "calfile/input/seen_stretches.hpp"

#include <new>

namespace veltrim {

SeenStretches::SeenStretches(std::uint64_t size)
    : slots_(static_cast<std::size_t>(size / (std::uint64_t{16} << 10)) + 1024)
{
    notes_.reset(new (std::nothrow) Stretch[slots_]);
    if (notes_ == nullptr)
        slots_ = 0;
}

bool SeenStretches::take(std::size_t& slot)
{
    slot = taken_.fetch_add(1, std::memory_order_relaxed);
    return slot < slots_;
}

}  // namespace veltrim
