/*
 * Ties a heap block, taken through a replaceable allocator, to an object's lifetime.
 */
#include "common/scratch_memory.hpp"

#include <cstdlib>

namespace veltrim {

constinit Seam<ScratchAllocate> scratch_allocate{std::malloc};

// Zero bytes skip the allocator, leaving data_ null.
ScratchBlock::ScratchBlock(std::size_t bytes)
    : data_(bytes == 0 ? nullptr : static_cast<char*>(scratch_allocate.get()(bytes))), size_(bytes)
{
}

ScratchBlock::~ScratchBlock()
{
    // free ignores null.
    std::free(data_);
}

}  // namespace veltrim
