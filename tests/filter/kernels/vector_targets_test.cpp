// The table of vector targets: which one runs, and which a test may force.

#include "filter/kernels/vector_targets.hpp"

#include <gtest/gtest.h>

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
        EXPECT_FALSE(force_vector_target(target));
        EXPECT_EQ(active_vector_target(), best_vector_target());
    }
#if !defined(__x86_64__)
    EXPECT_FALSE(vector_target_supported(VectorTarget::avx2));
    EXPECT_FALSE(vector_target_supported(VectorTarget::avx512));
#endif
}

}  // namespace
}  // namespace veltrim
