// The kernel for processors with AVX2, x86-64 only.  Only the code below
// the target pragma may use it; vector_targets.cpp calls it only where the
// processor has it.  No FMA is enabled, and contraction is off anyway.
#if defined(__x86_64__)

#include <cstddef>
#include <utility>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "filter/kernels/fir_kernel_body.hpp"

namespace veltrim {

void fir_outputs_avx2(const FirSpan& span, std::size_t begin, std::size_t end)
{
    fir_outputs<8, 8>(span, begin, end);
}

}  // namespace veltrim

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
