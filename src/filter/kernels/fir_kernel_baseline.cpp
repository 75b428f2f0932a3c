#include "filter/kernels/fir_kernel_body.hpp"

namespace veltrim {

// 128-bit vectors: SSE2 on x86-64 and NEON on aarch64 are the baseline.
void fir_outputs_baseline(const FirSpan& span, std::size_t begin, std::size_t end)
{
    fir_outputs<4, 8>(span, begin, end);
}

}  // namespace veltrim
