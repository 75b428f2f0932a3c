#include "calfile/input/calfile_threading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "common/seam.hpp"
#include "threads/threading_policy.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

constexpr std::uint64_t huge_file = std::uint64_t{1} << 40;

// However large the file and however many the processors, the read and the
// copy take no more threads than the policy's most.
TEST(CalfileThreading, NeverMoreThreadsThanThePolicyAllows)
{
    const std::size_t processors = usable_processors();
    const std::size_t most = threading_policy.initial().file.most_threads;
    ASSERT_NE(most, 0U);
    const std::size_t expected = std::min(processors, most);
    EXPECT_EQ(calfile_thread_count(huge_file), expected <= 1 ? 0 : expected);

    for (const std::size_t allowed : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "at most " << allowed);
        ThreadingPolicy policy = threading_policy.initial();
        policy.file.most_threads = allowed;
        const ScopedOverride forced(threading_policy, policy);
        const std::size_t threads = allowed == 0 ? processors : std::min(processors, allowed);
        EXPECT_EQ(calfile_thread_count(huge_file), threads <= 1 ? 0 : threads);
    }
}

}  // namespace
}  // namespace veltrim
