#pragma once

// Makes every scratch block of the code under test unobtainable, as when
// memory runs out, for as long as the object lives.

#include <cstddef>

#include "common/scratch_memory.hpp"
#include "common/seam.hpp"

namespace veltrim::test {

class ScratchRefused {
public:
    ScratchRefused() : refused_(scratch_allocate, refuse) {}
    ScratchRefused(const ScratchRefused&) = delete;
    ScratchRefused& operator=(const ScratchRefused&) = delete;
    ~ScratchRefused() = default;

private:
    static void* refuse(std::size_t) { return nullptr; }

    ScopedOverride<ScratchAllocate> refused_;
};

}  // namespace veltrim::test
