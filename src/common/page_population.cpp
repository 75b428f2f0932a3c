#include "common/page_population.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// Linux's value, for C libraries whose headers predate it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace veltrim {

void populate_for_writing(void* memory, std::size_t bytes)
{
    // A few faults cost less than the call, and small blocks are mostly in
    // pages that are there already.
    constexpr std::size_t least_bytes = std::size_t{256} * 1024;
    if (bytes < least_bytes)
        return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || page & (page - 1))
        return;
    char* const block = static_cast<char*>(memory);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    // The outcome changes nothing: pages not populated come on first write.
    if (end > first)
        static_cast<void>(madvise(block + (first - start), end - first, MADV_POPULATE_WRITE));
}

}  // namespace veltrim
