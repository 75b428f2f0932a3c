#include "staging/staged_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/failing_system_calls.hpp"
#include "support/scratch_refused.hpp"
#include "support/temp_dir.hpp"

namespace veltrim {
namespace {

using test::Call;
using test::FailingSystemCalls;
using test::ScratchRefused;

// Unnamed (O_TMPFILE), and under a name where the file system refuses that.
enum class Staging { unnamed, named };

std::string staging_name(const testing::TestParamInfo<Staging>& param)
{
    return param.param == Staging::unnamed ? "Unnamed" : "Named";
}

void PrintTo(Staging staging, std::ostream* out)
{
    *out << (staging == Staging::unnamed ? "unnamed" : "named");
}

class StagedFileTest : public testing::TestWithParam<Staging> {
protected:
    StagedFileTest()
    {
        if (GetParam() == Staging::named)
            no_unnamed_.emplace();
    }

    std::vector<std::string> names() const { return directory_.names(); }

    std::optional<test::NoUnnamedFiles> no_unnamed_;
    test::TempDir directory_;
    const std::string target_ = directory_.path("update.xml");
};

TEST_P(StagedFileTest, OnlyTheCommitPutsTheCopyInPlace)
{
    test::write_file(target_, "old");
    StagedFile staged(target_.c_str());
    ASSERT_TRUE(staged.is_open());
    EXPECT_EQ(staged.is_unnamed(), GetParam() == Staging::unnamed);
    ASSERT_TRUE(staged.write("new", 3));
    EXPECT_EQ(test::read_file(target_), "old");
    // Unnamed, nothing of the copy shows in the directory before the commit.
    if (GetParam() == Staging::unnamed)
        EXPECT_EQ(names(), std::vector<std::string>{"update.xml"});
    else
        EXPECT_EQ(names().size(), 2U);
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(test::read_file(target_), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"update.xml"});
}

TEST_P(StagedFileTest, TargetNamesUpToTheLongestADirectoryTakesWork)
{
    // The staged name adds 18 bytes to the target's: from 238 bytes on, it
    // must be shortened to fit in 255.
    for (const std::size_t length : {1U, 100U, 200U, 237U, 238U, 250U, 255U}) {
        const std::string name(length, 'n');
        const std::string target = directory_.path(name);
        {
            StagedFile staged(target.c_str());
            ASSERT_TRUE(staged.is_open()) << length;
            ASSERT_TRUE(staged.write("content", 7)) << length;
            ASSERT_TRUE(staged.commit()) << length;
        }
        EXPECT_EQ(test::read_file(target), "content") << length;
        EXPECT_EQ(names(), std::vector<std::string>{name}) << length;
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

TEST_P(StagedFileTest, ModeIsTheOneAskedForLessTheUmask)
{
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0666}}) {
        const mode_t previous = ::umask(022);
        bool committed = false;
        {
            StagedFile staged(target_.c_str(), mode);
            committed = staged.write("x", 1) && staged.commit();
        }
        ::umask(previous);
        ASSERT_TRUE(committed);
        struct stat status {};
        ASSERT_EQ(::stat(target_.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode & ~mode_t{022}) << std::oct << mode;
    }
}

// abandon() in each state: it empties a target it can replace, leaves one
// alone that it cannot, and never makes a file where there was none to give
// up.
TEST_P(StagedFileTest, AbandonEmptiesTheTargetOnlyWhereItShould)
{
    struct AbandonCase {
        const char* name;
        std::optional<test::Failure> failure;  // made while commit() runs
        bool commit_first;
        const char* target_after;
    };
    const AbandonCase cases[] = {
        {"before any commit", std::nullopt, false, ""},
        {"after a commit", std::nullopt, true, "new"},
        {"after a failed write", test::Failure{Call::write, ENOSPC}, true, ""},
        {"after a failed close", test::Failure{Call::close, EIO, 0, 1}, true, ""},
        {"after a failed rename", test::Failure{Call::rename, EXDEV, 0, 1}, true, "old"},
    };
    for (const AbandonCase& c : cases) {
        test::write_file(target_, "old");
        {
            StagedFile staged(target_.c_str());
            ASSERT_TRUE(staged.is_open()) << c.name;
            ASSERT_TRUE(staged.write("new", 3)) << c.name;
            if (c.commit_first) {
                std::optional<FailingSystemCalls> failing;
                if (c.failure)
                    failing.emplace(*c.failure);
                EXPECT_EQ(staged.commit(), !c.failure) << c.name;
            }
            staged.abandon();
            // A second call finds nothing left to give up.
            staged.abandon();
        }
        EXPECT_EQ(test::read_file(target_), c.target_after) << c.name;
        EXPECT_EQ(names(), std::vector<std::string>{"update.xml"}) << c.name;
    }
}

// The one file abandon() ever makes is the fresh, empty one that takes the
// place of a file whose close failed, and it makes it once: a second call,
// whatever the first did, makes none.
TEST_P(StagedFileTest, AbandonMakesAFreshFileOnlyOnce)
{
    struct FreshFileCase {
        const char* name;
        std::optional<test::Failure> commit_failure;
        // Made while the first abandon() runs.
        std::optional<test::Failure> abandon_failure;
        // Files the first abandon() makes, when it is counted.
        std::optional<int> made_by_first;
        const char* target_after;
    };
    const test::Failure close_fails{Call::close, EIO};
    const FreshFileCase cases[] = {
        {"after a commit", std::nullopt, std::nullopt, 0, "new"},
        {"after a failed write", test::Failure{Call::write, ENOSPC}, std::nullopt, 0, ""},
        {"after a failed close", close_fails, std::nullopt, 1, ""},
        {"after a failed rename", test::Failure{Call::rename, EXDEV, 0, 1}, std::nullopt, 0, "old"},
        {"after a failed close, failing again", close_fails, close_fails, std::nullopt, "old"},
    };
    // Counts the opens and fails none of them; each fresh file is one open,
    // since the counting calls go to the real ones, which take O_TMPFILE.
    const test::Failure count_opens{Call::open, 0, 0, 0};
    for (const FreshFileCase& c : cases) {
        test::write_file(target_, "old");
        {
            StagedFile staged(target_.c_str());
            ASSERT_TRUE(staged.is_open()) << c.name;
            ASSERT_TRUE(staged.write("new", 3)) << c.name;
            {
                std::optional<FailingSystemCalls> failing;
                if (c.commit_failure)
                    failing.emplace(*c.commit_failure);
                EXPECT_EQ(staged.commit(), !c.commit_failure) << c.name;
            }
            {
                const FailingSystemCalls counting(c.abandon_failure.value_or(count_opens));
                staged.abandon();
                if (c.made_by_first) {
                    EXPECT_EQ(counting.calls_made(), *c.made_by_first) << c.name;
                }
            }
            const FailingSystemCalls counting(count_opens);
            staged.abandon();
            EXPECT_EQ(counting.calls_made(), 0) << c.name;
        }
        EXPECT_EQ(test::read_file(target_), c.target_after) << c.name;
        EXPECT_EQ(names(), std::vector<std::string>{"update.xml"}) << c.name;
    }
}

TEST_P(StagedFileTest, AbandonMakesNothingWhereNothingCouldBeMade)
{
    const std::string nowhere = directory_.path("missing/update.xml");
    StagedFile staged(nowhere.c_str());
    EXPECT_FALSE(staged.is_open());
    EXPECT_FALSE(staged.write("x", 1));
    EXPECT_FALSE(staged.commit());
    staged.abandon();
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_P(StagedFileTest, WithoutItsBufferEveryWriteGoesStraightOut)
{
    const ScratchRefused refused;
    std::string expected;
    bool committed = false;
    {
        StagedFile staged(target_.c_str());
        const test::ShortWrites short_writes(5);
        for (int i = 0; i < 3000; ++i) {
            const std::string piece = std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
            expected += piece;
            if (!staged.write(piece.data(), piece.size()))
                break;
        }
        committed = staged.commit();
    }
    ASSERT_TRUE(committed);
    EXPECT_EQ(test::read_file(target_), expected);
}

TEST_P(StagedFileTest, SigkillWhileWritingLeavesNothingWhenUnnamed)
{
    test::write_file(target_, "previous");
    const pid_t child = ::fork();
    if (child == 0) {
        StagedFile staged(target_.c_str());
        if (!staged.is_open() || !staged.write("partial", 7) || !staged.commit())
            ::_exit(1);
        StagedFile second(target_.c_str());
        if (!second.is_open() || !second.write("partial", 7))
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(test::read_file(target_), "partial");
    // Named, the second copy is left behind: SIGKILL cannot be caught.
    EXPECT_EQ(names().size(), GetParam() == Staging::unnamed ? 1U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Stagings, StagedFileTest,
                         testing::Values(Staging::unnamed, Staging::named), staging_name);

}  // namespace
}  // namespace veltrim
