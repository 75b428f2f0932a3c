// The table of vector targets: which one runs, and which a test may force.

#include "filter/kernels/vector_targets.hpp"

#include <gtest/gtest.h>

#include "common/seam.hpp"
#include "filter/kernels/processor_features.hpp"

namespace veltrim {
namespace {

TEST(VectorTargets, TheBaselineIsAlwaysThereAndTheBestIsSupported)
{
    EXPECT_TRUE(vector_target_supported(VectorTarget::baseline));
    EXPECT_TRUE(vector_target_supported(best_vector_target()));
    EXPECT_EQ(active_vector_target(), best_vector_target());
}

TEST(VectorTargets, AnUnsupportedTargetIsRefusedAndChangesNothing)
{
    for (const VectorTarget target : all_vector_targets()) {
        if (vector_target_supported(target))
            continue;
        const ScopedOverride forced(forced_vector_target, target);
        EXPECT_EQ(active_vector_target(), best_vector_target());
    }
#if !defined(__x86_64__)
    EXPECT_FALSE(vector_target_supported(VectorTarget::avx2));
    EXPECT_FALSE(vector_target_supported(VectorTarget::avx512));
#endif
}

#if defined(__x86_64__)
// The kernels are chosen from cpuid read by hand; libgcc's check, made for
// the same question, is its plain twin.
TEST(VectorTargets, ProcessorFeaturesAreThoseGccFinds)
{
    __builtin_cpu_init();
    const X86VectorFeatures features = read_x86_vector_features();
    EXPECT_EQ(features.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(features.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(vector_target_supported(VectorTarget::avx2), features.avx2);
    EXPECT_EQ(vector_target_supported(VectorTarget::avx512), features.avx512f);
}
#endif

}  // namespace
}  // namespace veltrim
