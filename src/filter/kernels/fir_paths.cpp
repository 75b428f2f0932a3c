/*
 * Decides which kernel the filter runs: a forced path wins if the processor passes its check, else
 * the widest path that passes is kept from the first call on, and the chosen path then maps to a
 * kernel function.
 */
#include "filter/kernels/fir_paths.hpp"

namespace veltrim {

constinit Seam<std::optional<FirPath>> forced_fir_path{std::nullopt};

namespace {

bool processor_has(FirPath path)
{
#if defined(__x86_64__)
    // The check covers the operating system too: vector state that the
    // kernel does not save counts as absent.
    __builtin_cpu_init();
    if (path == FirPath::avx512)
        return __builtin_cpu_supports("avx512f");
    if (path == FirPath::avx2)
        return __builtin_cpu_supports("avx2");
#endif
    // Off x86-64 this is the only test, so avx2 and avx512 come out false.
    return path == FirPath::baseline;
}

FirPath find_best_path()
{
    // Widest first, since the first hit is returned.
    if (processor_has(FirPath::avx512))
        return FirPath::avx512;
    if (processor_has(FirPath::avx2))
        return FirPath::avx2;
    return FirPath::baseline;
}

}  // namespace

const char* fir_path_name(FirPath path)
{
    switch (path) {
    case FirPath::baseline:
        return "baseline";
    case FirPath::avx2:
        return "avx2";
    case FirPath::avx512:
        return "avx512";
    }
    return "unknown";
}

bool fir_path_supported(FirPath path)
{
    return processor_has(path);
}

FirPath fir_best_path()
{
    static const FirPath best = find_best_path();
    return best;
}

FirPath fir_active_path()
{
    const std::optional<FirPath>& forced = forced_fir_path.get();
    return forced.has_value() && fir_path_supported(*forced) ? *forced : fir_best_path();
}

FirKernel fir_path_kernel(FirPath path)
{
#if defined(__x86_64__)
    if (path == FirPath::avx512)
        return fir_outputs_avx512;
    if (path == FirPath::avx2)
        return fir_outputs_avx2;
#else
    (void)path;
#endif
    // Reached by baseline and, off x86-64, by the other paths too; nothing here asks the
    // processor, so check support before calling the result.
    return fir_outputs_baseline;
}

}  // namespace veltrim
