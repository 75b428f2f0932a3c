#include "filter/fir_scratch.hpp"

#include <cstdint>
#include <cstdlib>

#include "filter/fir_kernel.hpp"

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
    // space, not memory, until its thread runs.
    block_ = static_cast<float*>(std::aligned_alloc(slot_alignment, threads * slot_bytes));
    slots_ = block_ == nullptr ? 0 : threads;
}

FirScratch::~FirScratch()
{
    std::free(block_);
}

float* FirScratch::slot(std::size_t thread) const
{
    return thread < slots_ ? block_ + thread * fir_kernel_scratch_floats : nullptr;
}

}  // namespace veltrim
