#pragma once

// The filter kernels' scratch, one slot a thread, on the heap.

#include <cstddef>

namespace veltrim {

// The heap scratch of the filter kernels, one slot of
// fir_kernel_scratch_floats for each thread of a call, allocated once for
// the run so that no kernel needs more than a few kilobytes of stack.  When
// the memory cannot be had the scratch is empty, and the kernels take the
// blocks that need none: slower, the same bits.
class FirScratch {
public:
    // No slot at all: every kernel call goes without.
    FirScratch() = default;
    // Slots for `threads` threads.
    explicit FirScratch(std::size_t threads);
    ~FirScratch();
    FirScratch(const FirScratch&) = delete;
    FirScratch& operator=(const FirScratch&) = delete;

    // The slot of thread number `thread`, or null past the slots.
    [[nodiscard]] float* slot(std::size_t thread) const;
    [[nodiscard]] std::size_t slots() const { return slots_; }

private:
    float* block_ = nullptr;
    std::size_t slots_ = 0;
};

}  // namespace veltrim
