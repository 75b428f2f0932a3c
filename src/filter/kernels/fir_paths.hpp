#pragma once

// The filter's vector kernels: which of them runs, chosen once for the
// processor at hand.

#include "filter/kernels/fir_kernel.hpp"

namespace veltrim {

// The instruction sets fir_filter has a kernel for.  baseline runs on every
// processor of the architecture; the others exist on x86-64 only and run
// where the processor has them.  All give the same bits.
enum class FirPath { baseline, avx2, avx512 };

inline constexpr FirPath fir_paths[] = {FirPath::baseline, FirPath::avx2, FirPath::avx512};

const char* fir_path_name(FirPath path);

// Whether this build has the path and this processor can run it.
[[nodiscard]] bool fir_path_supported(FirPath path);

// The widest supported path, found once.
FirPath fir_best_path();

// The path fir_filter uses: fir_best_path() unless a test forced another.
FirPath fir_active_path();

// For tests: makes fir_filter use `path` until fir_use_best_path() is
// called.  Refused (false, nothing changes) where the path is unsupported.
[[nodiscard]] bool fir_force_path(FirPath path);
void fir_use_best_path();

// The kernel of a supported path.
FirKernel fir_path_kernel(FirPath path);

}  // namespace veltrim
