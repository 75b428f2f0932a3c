#include "common/scratch_memory.hpp"

#include <cstdlib>

namespace veltrim {
namespace {

ScratchAllocate allocate_in_force = std::malloc;

}  // namespace

ScratchBlock::ScratchBlock(std::size_t bytes)
    : data_(bytes == 0 ? nullptr : static_cast<char*>(allocate_in_force(bytes))), size_(bytes)
{
}

ScratchBlock::~ScratchBlock()
{
    std::free(data_);
}

ScratchAllocate replace_scratch_allocate(ScratchAllocate allocate)
{
    const ScratchAllocate previous = allocate_in_force;
    allocate_in_force = allocate;
    return previous;
}

}  // namespace veltrim
