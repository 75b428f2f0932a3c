// veltrim-inspect's outputs: staged, they replace their name only once
// complete and keep what it held when they fail.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "inspect/output_file.hpp"
#include "support/failing_system_calls.hpp"
#include "support/temp_dir.hpp"

namespace veltrim::inspect {
namespace {

TEST(OutputFile, AFailedStagedOutputKeepsWhatTheNameHeld)
{
    using test::Call;
    // The system call made to fail with its error number, and the cause that the output must then
    // give, a colon followed by the system's text for that error.
    struct FailureCase {
        const char* name;
        test::Failure failure;
        const char* cause;
    };
    // A close that fails is where an abandoned StagedFile would put an
    // empty file in the target's place.
    const FailureCase cases[] = {
        {"create", {Call::open, EACCES}, ": Permission denied"},
        {"write", {Call::write, ENOSPC}, ": No space left on device"},
        {"close", {Call::close, EIO}, ": Input/output error"},
        {"rename", {Call::rename, EXDEV}, ": Invalid cross-device link"},
    };
    const std::string content(200000, 'u');
    for (const FailureCase& c : cases) {
        // A new directory for each case, so that the list of names below shows only what this case
        // left.
        const test::TempDir directory;
        const std::string target = directory.path("out");
        test::write_file(target, "what it held\n");
        {
            // Declared before the output and so destroyed after it: the output's own clean-up also
            // runs while this object exists. Both are gone before the target is read back.
            const test::FailingSystemCalls failing(c.failure);
            OutputFile output(target.c_str());
            // The failure may show in write or in finish, and either is accepted; finish is not
            // called once write has failed.
            EXPECT_FALSE(output.write(content.data(), content.size()) && output.finish()) << c.name;
            EXPECT_EQ(output.failure(), c.cause) << c.name;
        }
        EXPECT_EQ(test::read_file(target), "what it held\n") << c.name;
        // Only the target may remain, with no staged file beside it.
        EXPECT_EQ(directory.names(), std::vector<std::string>{"out"}) << c.name;
    }
}

TEST(OutputFile, AStagedOutputReplacesTheNameOnceComplete)
{
    const test::TempDir directory;
    // The order matters because both rounds use one directory: the first needs the name to be
    // absent, and leaves a file there that the second overwrites before it starts.
    for (const bool existed : {false, true}) {
        const std::string target = directory.path("out");
        if (existed)
            test::write_file(target, "what it held\n");
        OutputFile output(target.c_str());
        ASSERT_TRUE(output.write("new ", 4));
        ASSERT_TRUE(output.write("content\n", 8));
        // Until finish is called the name must show its earlier state, either the old content or
        // no file, even though both writes have succeeded.
        EXPECT_EQ(test::read_file(target), existed ? "what it held\n" : "<missing>");
        ASSERT_TRUE(output.finish());
        EXPECT_EQ(test::read_file(target), "new content\n");
        EXPECT_EQ(directory.names(), std::vector<std::string>{"out"});
    }
}

}  // namespace
}  // namespace veltrim::inspect
