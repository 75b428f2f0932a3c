#include "filter/kernels/vector_targets.hpp"

#include <atomic>

namespace veltrim {
namespace {

// Holds a VectorTarget while a test forces one, else no_forced_target.
constexpr int no_forced_target = -1;
std::atomic<int> forced_target{no_forced_target};

bool processor_has(VectorTarget target)
{
#if defined(__x86_64__)
    // The check covers the operating system too: vector state that the
    // kernel does not save counts as absent.
    __builtin_cpu_init();
    if (target == VectorTarget::avx512)
        return __builtin_cpu_supports("avx512f");
    if (target == VectorTarget::avx2)
        return __builtin_cpu_supports("avx2");
#endif
    return target == VectorTarget::baseline;
}

VectorTarget find_best_target()
{
    if (processor_has(VectorTarget::avx512))
        return VectorTarget::avx512;
    if (processor_has(VectorTarget::avx2))
        return VectorTarget::avx2;
    return VectorTarget::baseline;
}

}  // namespace

const char* vector_target_name(VectorTarget target)
{
    switch (target) {
    case VectorTarget::baseline:
        return "baseline";
    case VectorTarget::avx2:
        return "avx2";
    case VectorTarget::avx512:
        return "avx512";
    }
    return "unknown";
}

bool vector_target_supported(VectorTarget target)
{
    return processor_has(target);
}

VectorTarget best_vector_target()
{
    static const VectorTarget best = find_best_target();
    return best;
}

VectorTarget active_vector_target()
{
    const int forced = forced_target.load(std::memory_order_relaxed);
    return forced == no_forced_target ? best_vector_target() : static_cast<VectorTarget>(forced);
}

bool force_vector_target(VectorTarget target)
{
    if (!vector_target_supported(target))
        return false;
    forced_target.store(static_cast<int>(target), std::memory_order_relaxed);
    return true;
}

void use_best_vector_target()
{
    forced_target.store(no_forced_target, std::memory_order_relaxed);
}

FirKernel vector_target_kernel(VectorTarget target)
{
#if defined(__x86_64__)
    if (target == VectorTarget::avx512)
        return fir_outputs_avx512;
    if (target == VectorTarget::avx2)
        return fir_outputs_avx2;
#else
    (void)target;
#endif
    return fir_outputs_baseline;
}

}  // namespace veltrim
