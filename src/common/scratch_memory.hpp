#pragma once

// Heap blocks for buffers too large for a small stack, taken through a seam
// that tests can make fail.

#include <cstddef>

#include "common/seam.hpp"

namespace veltrim {

// A block of memory for a buffer too large for the stack, taken from the
// heap once for the object that uses it and given back with it.  Taking it
// may fail; the user then goes on with a small buffer of its own, so that a
// shortage of memory costs speed, never the outcome.
class ScratchBlock {
public:
    explicit ScratchBlock(std::size_t bytes);
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    ~ScratchBlock();

    // The block, or null when it could not be had.
    [[nodiscard]] char* data() const { return data_; }
    // Its size; 0 when it could not be had.
    [[nodiscard]] std::size_t size() const { return data_ == nullptr ? 0 : size_; }

private:
    char* data_;
    std::size_t size_;
};

// How scratch blocks are taken: malloc(3) unless a test has put in another.
// A block is always given back with free(3).
using ScratchAllocate = void* (*)(std::size_t bytes);

extern Seam<ScratchAllocate> scratch_allocate;

}  // namespace veltrim
