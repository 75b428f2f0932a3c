#include "filter/fir_scratch.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "filter/kernels/fir_kernel.hpp"

namespace veltrim {
namespace {

// The widest vector a kernel loads from its scratch, in bytes.
constexpr std::size_t slot_alignment = 64;
constexpr std::size_t slot_bytes = fir_kernel_scratch_floats * sizeof(float);
static_assert(slot_bytes % slot_alignment == 0, "every slot starts aligned");

}  // namespace

FirScratch::FirScratch(std::size_t threads)
{
    if (threads == 0 || threads > SIZE_MAX / slot_bytes)
        return;
    // Pages no thread reaches are never touched, so a slot costs address
    // space, not memory, until its thread runs.  Mapped straight from the
    // system, page-aligned, so that the C library's allocator never sees
    // the block: a large block it had given out and taken back would raise
    // its threshold for mapping, and what the run allocates later would
    // stay in its heap instead of going back to the system when freed.
    void* const block = mmap(nullptr, threads * slot_bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return;
    block_ = static_cast<float*>(block);
    slots_ = threads;
}

FirScratch::~FirScratch()
{
    // Unmapping a whole mapping of our own cannot fail.
    if (block_ != nullptr)
        munmap(block_, slots_ * slot_bytes);
}

float* FirScratch::slot(std::size_t thread) const
{
    return thread < slots_ ? block_ + thread * fir_kernel_scratch_floats : nullptr;
}

}  // namespace veltrim
