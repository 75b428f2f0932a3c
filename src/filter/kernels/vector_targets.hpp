#pragma once

// The filter's vector kernels: which of them runs, chosen once for the
// processor at hand from one table of vector targets (vector_targets.cpp).

#include <span>

#include "filter/kernels/fir_kernel.hpp"

namespace veltrim {

// The instruction sets fir_filter has a kernel for, narrowest first.
// baseline runs on every processor of the architecture; the others exist on
// x86-64 only and run where the processor has them.  All give the same bits.
// Adding one takes an enumerator here, a row in vector_targets.cpp's table,
// its kernel's translation unit and its line in CMakeLists.txt.
enum class VectorTarget { baseline, avx2, avx512 };

// Every target, supported or not, in the order of the enumeration.
[[nodiscard]] std::span<const VectorTarget> all_vector_targets();

const char* vector_target_name(VectorTarget target);

// Whether this build has the target and this processor can run it.
[[nodiscard]] bool vector_target_supported(VectorTarget target);

// The widest supported target, found once.
VectorTarget best_vector_target();

// The target fir_filter uses: best_vector_target() unless a test forced another.
VectorTarget active_vector_target();

// For tests: makes fir_filter use `target` until use_best_vector_target() is
// called.  Refused (false, nothing changes) where the target is unsupported.
[[nodiscard]] bool force_vector_target(VectorTarget target);
void use_best_vector_target();

// The kernel of a supported target; the baseline's for any other.
FirKernel vector_target_kernel(VectorTarget target);

}  // namespace veltrim
