#pragma once

#include <cstddef>

namespace veltrim {

// One filtering job as the kernels see it: the taps h[0] .. h[tap_count-1]
// and the whole input and output, of which a kernel writes only the outputs
// it is given.
struct FirSpan {
    const float* taps;
    std::size_t tap_count;
    const float* input;
    float* output;
};

// Writes output[i] for begin <= i < end and reads nothing of the output.
// Every kernel gives the same bits (see fir_kernel_body.hpp); they differ
// only in the instruction set they need.
using FirKernel = void (*)(const FirSpan& span, std::size_t begin, std::size_t end);

// Needs only the architecture's baseline (SSE2 on x86-64, NEON on aarch64).
void fir_outputs_baseline(const FirSpan& span, std::size_t begin, std::size_t end);

#if defined(__x86_64__)
// Need AVX2 and AVX-512F respectively; call them only where the processor
// has them.
void fir_outputs_avx2(const FirSpan& span, std::size_t begin, std::size_t end);
void fir_outputs_avx512(const FirSpan& span, std::size_t begin, std::size_t end);
#endif

}  // namespace veltrim
