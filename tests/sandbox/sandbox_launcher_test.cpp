// The sandbox's launcher: a command put in front of the installed tool, as
// an emulator or a memory checker is.  Each case puts its own command in
// front of whatever launcher the environment already asks for, so that the
// cases hold for a cross build run under an emulator too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

constexpr char installed_veltrim[] = VELTRIM_INSTALLED;

class SandboxLauncher : public testing::Test {
protected:
    void SetUp() override
    {
        e2e::require_sandbox();
    }

    // The example table through the tool, with `words` in front of the
    // environment's own launcher.
    static sandbox::Setup example(const std::vector<std::string>& words)
    {
        std::ifstream in(std::string(VELTRIM_EXAMPLES_DIR) + "/calibration.xml", std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        sandbox::Setup setup;
        setup.arguments = {"0.1", "64", "5"};
        setup.calibration = content.str();
        setup.observe = {updated_cal_path};
        setup.list = {"/tmp"};
        setup.launcher.insert(setup.launcher.begin(), words.begin(), words.end());
        return setup;
    }
};

TEST_F(SandboxLauncher, ToolRunsThroughItExactlyAsWithout)
{
    // env adds nothing of its own: the run must look the same in every
    // respect, syslog identity included, which follows the executable's name.
    const sandbox::Outcome direct = sandbox::run(installed_veltrim, example({}));
    const sandbox::Outcome launched = sandbox::run(installed_veltrim, example({"env"}));
    ASSERT_EQ(direct.failure, "");
    ASSERT_EQ(launched.failure, "");
    EXPECT_EQ(launched.exit_status, direct.exit_status);
    EXPECT_EQ(launched.standard_output, direct.standard_output);
    EXPECT_EQ(launched.standard_error, "");
    ASSERT_EQ(launched.log.size(), direct.log.size());
    for (std::size_t i = 0; i < direct.log.size(); ++i) {
        EXPECT_EQ(launched.log[i].priority, direct.log[i].priority);
        EXPECT_EQ(launched.log[i].ident, "veltrim");
        EXPECT_EQ(launched.log[i].message, direct.log[i].message);
    }
    ASSERT_EQ(direct.files.at(updated_cal_path).kind, sandbox::FileState::Kind::regular);
    EXPECT_EQ(launched.files.at(updated_cal_path).content, direct.files.at(updated_cal_path).content);
}

TEST_F(SandboxLauncher, ItsExitStatusIsTakenAsTheTools)
{
    const sandbox::Outcome outcome = sandbox::run(installed_veltrim, example({"/bin/sh", "-c", "exit 7"}));
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, 7);
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, sandbox::FileState::Kind::missing);
}

TEST_F(SandboxLauncher, ScriptWithScratchFilesLeavesTmpAsTheToolLeftIt)
{
    // A launcher that keeps files in TMPDIR must not show in /tmp, which
    // the tests observe, fill up or make read-only.
    const sandbox::Outcome outcome = sandbox::run(
        installed_veltrim,
        example({"/bin/sh", "-c", "echo scratch > \"${TMPDIR:?}/launcher-scratch\" && exec \"$@\"", "sh"}));
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
}

TEST_F(SandboxLauncher, OneThatIsNotOnPathFailsTheSandbox)
{
    sandbox::Setup setup = example({});
    setup.launcher = {"veltrim-no-such-launcher", "--flag"};
    const sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
    EXPECT_EQ(outcome.failure, "launcher veltrim-no-such-launcher not found on PATH");
}

}  // namespace
}  // namespace veltrim
