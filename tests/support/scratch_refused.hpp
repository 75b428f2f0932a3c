#pragma once

// Makes every scratch block of the code under test unobtainable, as when
// memory runs out, for as long as the object lives.

#include <cstddef>

#include "common/scratch_memory.hpp"

namespace veltrim::test {

class ScratchRefused {
public:
    ScratchRefused() : previous_(replace_scratch_allocate(refuse)) {}
    ScratchRefused(const ScratchRefused&) = delete;
    ScratchRefused& operator=(const ScratchRefused&) = delete;
    ~ScratchRefused() { replace_scratch_allocate(previous_); }

private:
    static void* refuse(std::size_t) { return nullptr; }

    ScratchAllocate previous_;
};

}  // namespace veltrim::test
