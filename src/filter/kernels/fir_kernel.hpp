#pragma once

// The filter's vector kernels: the call every vector target answers and
// the scratch it may use.

#include <cstddef>

#include "common/tap_limits.hpp"

namespace veltrim {

// The floats of scratch one thread's kernel call may use: the sample rows
// and the finished sums of its strided chunks, at the widest target's 16
// lanes, 128 rows and the most taps.  Some 80 KB: too much for a small
// stack, so it comes from the heap.
inline constexpr std::size_t fir_kernel_scratch_floats =
    16 * (128 + static_cast<std::size_t>(max_taps) - 1 + 128);

// One filtering job as the kernels see it: the taps h[0] .. h[tap_count-1]
// and the whole input and output, of which a kernel writes only the outputs
// it is given.  `scratch`, when not null, is fir_kernel_scratch_floats floats
// of the calling thread's own, aligned for any vector; without it the kernel
// takes the blocks that need none, slower for many taps, with the same bits.
struct FirSpan {
    const float* taps;
    std::size_t tap_count;
    const float* input;
    float* output;
    float* scratch;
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
