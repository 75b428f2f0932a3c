#pragma once

// The filter's vector kernels: which of them runs, chosen once for the
// processor at hand.

#include <optional>

#include "common/seam.hpp"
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

// For tests: the path fir_filter is to use instead of the best one; none
// by default.  A path this build or processor lacks is never used.
extern Seam<std::optional<FirPath>> forced_fir_path;

// The path fir_filter uses: the forced one where it is supported, else
// fir_best_path().
FirPath fir_active_path();

// The kernel of a supported path.
FirKernel fir_path_kernel(FirPath path);

}  // namespace veltrim
