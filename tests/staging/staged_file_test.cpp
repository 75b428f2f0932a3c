#include "staging/staged_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/seam.hpp"
#include "common/system_calls.hpp"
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

// Makes fallocate(2) set aside half the room asked for, and grow the file
// as far, before it fails, as some file systems may; for as long as the
// object lives.
class PartlyReserved {
public:
    PartlyReserved() : in_force_(system_call_table, half_then_refused()) {}
    PartlyReserved(const PartlyReserved&) = delete;
    PartlyReserved& operator=(const PartlyReserved&) = delete;
    ~PartlyReserved() = default;

private:
    static SystemCalls half_then_refused()
    {
        SystemCalls calls = system_calls();
        calls.fallocate = [](int fd, int mode, off_t offset, off_t length) {
            if (system_call_table.initial().fallocate(fd, mode, offset, length / 2) == 0)
                errno = ENOSPC;
            return -1;
        };
        return calls;
    }

    ScopedOverride<SystemCalls> in_force_;
};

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

// The room reserved ahead of the writes, more or less than they fill, and
// refused by the file system at once or after part of it was set aside: the
// file committed holds what was written, no longer, and keeps no room past
// its end.
TEST_P(StagedFileTest, ReservedRoomIsCutToWhatWasWritten)
{
    enum class Refusal { none, at_once, after_part };
    struct Case {
        const char* name;
        std::uint64_t reserved;
        std::size_t written;
        Refusal refusal;
    };
    constexpr std::uint64_t mib = 1U << 20;
    const Case cases[] = {
        {"far more than written", 8 * mib, 10000, Refusal::none},
        {"less than written", 1000, 200000, Refusal::none},
        {"nothing written", 2 * mib, 0, Refusal::none},
        {"refused", 8 * mib, 10000, Refusal::at_once},
        {"refused after part", 8 * mib, 10000, Refusal::after_part},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content;
        for (std::size_t i = 0; content.size() < c.written; ++i)
            content += std::to_string(i) + (i % 9 == 0 ? "\n" : " ");
        content.resize(c.written);
        {
            StagedFile staged(target_.c_str());
            ASSERT_TRUE(staged.is_open());
            {
                std::optional<FailingSystemCalls> refused;
                std::optional<PartlyReserved> part;
                if (c.refusal == Refusal::at_once)
                    refused.emplace(test::Failure{Call::fallocate, ENOSPC});
                if (c.refusal == Refusal::after_part)
                    part.emplace();
                EXPECT_EQ(staged.reserve(c.reserved / 2), c.refusal == Refusal::none);
                EXPECT_EQ(staged.reserve(c.reserved), c.refusal == Refusal::none);
            }
            ASSERT_TRUE(staged.write(content.data(), content.size()));
            ASSERT_TRUE(staged.commit());
        }
        EXPECT_EQ(test::read_file(target_), content);
        struct stat status {};
        ASSERT_EQ(::stat(target_.c_str(), &status), 0);
        // Blocks of 512 bytes, whatever the file system's own size.
        EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, content.size() + std::size_t{64} * 1024);
    }
}

// A file made before it is known to be wanted is made unnamed or not at all.
TEST_P(StagedFileTest, UnnamedOnlyMakesNothingWhereUnnamedFilesAreRefused)
{
    test::write_file(target_, "old");
    {
        StagedFile staged(target_.c_str(), 0666, StagedFile::Naming::unnamed_only);
        EXPECT_EQ(staged.is_open(), GetParam() == Staging::unnamed);
        EXPECT_EQ(names(), std::vector<std::string>{"update.xml"});
        if (staged.is_open()) {
            ASSERT_TRUE(staged.write("new", 3));
            ASSERT_TRUE(staged.commit());
        }
    }
    EXPECT_EQ(test::read_file(target_), GetParam() == Staging::unnamed ? "new" : "old");
    EXPECT_EQ(names(), std::vector<std::string>{"update.xml"});
}

INSTANTIATE_TEST_SUITE_P(Stagings, StagedFileTest,
                         testing::Values(Staging::unnamed, Staging::named), staging_name);

}  // namespace
}  // namespace veltrim
