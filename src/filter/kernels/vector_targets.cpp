#include "filter/kernels/vector_targets.hpp"

#include <array>
#include <cstddef>

#include "filter/kernels/processor_features.hpp"

namespace veltrim {
namespace {

// One vector target: what the processor must have for it, and its kernel.
struct VectorTargetRow {
    VectorTarget target;
    // As tests and benchmarks name it.
    const char* name;
    // Whether this processor runs the kernel; null when every processor of
    // the architecture does.  The check covers the operating system too:
    // vector state that the kernel does not save counts as absent.
    bool (*processor_has)();
    // Null where this build has no kernel for the target.
    FirKernel kernel;
};

// A row's entries that exist on x86-64 only, null elsewhere.
#if defined(__x86_64__)
#define ON_X86_64(...) __VA_ARGS__

// Read once for every row: each cpuid is a trap into a hypervisor.
const X86VectorFeatures& x86_features()
{
    static const X86VectorFeatures features = read_x86_vector_features();
    return features;
}
#else
#define ON_X86_64(...) nullptr
#endif

// Every target, in the order of the enumeration, so that a target is its
// own index; the best is the last that this processor runs.
constexpr VectorTargetRow vector_target_table[] = {
    {VectorTarget::baseline, "baseline", nullptr, fir_outputs_baseline},
    {VectorTarget::avx2, "avx2", ON_X86_64([] { return x86_features().avx2; }),
     ON_X86_64(fir_outputs_avx2)},
    {VectorTarget::avx512, "avx512", ON_X86_64([] { return x86_features().avx512f; }),
     ON_X86_64(fir_outputs_avx512)},
};

#undef ON_X86_64

constexpr std::size_t target_count = std::size(vector_target_table);

constexpr bool rows_in_enumeration_order()
{
    for (std::size_t i = 0; i < target_count; ++i) {
        if (static_cast<std::size_t>(vector_target_table[i].target) != i)
            return false;
    }
    return true;
}
static_assert(rows_in_enumeration_order(), "a target's row is at its own index");
static_assert(vector_target_table[0].processor_has == nullptr, "the first row runs everywhere");

constexpr std::array<VectorTarget, target_count> every_target = [] {
    std::array<VectorTarget, target_count> all{};
    for (std::size_t i = 0; i < target_count; ++i)
        all[i] = vector_target_table[i].target;
    return all;
}();

const VectorTargetRow& row_of(VectorTarget target)
{
    return vector_target_table[static_cast<std::size_t>(target)];
}

bool runs_here(const VectorTargetRow& row)
{
    return row.kernel != nullptr && (row.processor_has == nullptr || row.processor_has());
}

VectorTarget find_best_target()
{
    for (std::size_t i = target_count; i-- > 1;) {
        if (runs_here(vector_target_table[i]))
            return vector_target_table[i].target;
    }
    return vector_target_table[0].target;
}

}  // namespace

constinit Seam<std::optional<VectorTarget>> forced_vector_target{std::nullopt};

std::span<const VectorTarget> all_vector_targets()
{
    return every_target;
}

const char* vector_target_name(VectorTarget target)
{
    return row_of(target).name;
}

bool vector_target_supported(VectorTarget target)
{
    return runs_here(row_of(target));
}

VectorTarget best_vector_target()
{
    static const VectorTarget best = find_best_target();
    return best;
}

VectorTarget active_vector_target()
{
    const std::optional<VectorTarget>& forced = forced_vector_target.get();
    return forced.has_value() && vector_target_supported(*forced) ? *forced : best_vector_target();
}

FirKernel vector_target_kernel(VectorTarget target)
{
    const FirKernel kernel = row_of(target).kernel;
    return kernel != nullptr ? kernel : vector_target_table[0].kernel;
}

}  // namespace veltrim
