#pragma once

// What an x86-64 processor, and the operating system on it, let the
// filter's vector kernels use: read from cpuid and xgetbv where a kernel is
// first chosen, not at every start of the tool.

namespace veltrim {

struct X86VectorFeatures {
    bool avx2 = false;
    bool avx512f = false;
};

// Asks the processor each time (three cpuid instructions and one xgetbv).
// A vector width counts only where the operating system saves its
// registers, by the rules of GCC's __builtin_cpu_supports.  All false on
// other architectures.
[[nodiscard]] X86VectorFeatures read_x86_vector_features();

}  // namespace veltrim
