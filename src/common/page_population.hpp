#pragma once

// A hint to the kernel to back a large buffer's pages before it is written.

#include <cstddef>

namespace veltrim {

// Asks the kernel to back the whole pages among the `bytes` bytes at
// `memory` now, as one call, where each page would otherwise be faulted in
// on its first write, one trap at a time.  Only a hint: where the kernel
// cannot (before Linux 5.14, or for lack of memory), the pages come on first
// write as before.  For memory about to be written in full, so that it
// costs no more than the writes would.  Blocks under 256 KiB are left as
// they are.
void populate_for_writing(void* memory, std::size_t bytes);

}  // namespace veltrim
