#include "calfile/writer/power_delta_writer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "calfile/input/input_file.hpp"
#include "calfile/reader/power_delta_reader.hpp"
#include "calfile/writer/line_layout.hpp"
#include "calfile/writer/threaded_copy.hpp"
#include "support/failing_system_calls.hpp"
#include "support/forced_threading.hpp"
#include "support/kept_copy.hpp"
#include "support/scratch_refused.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

using namespace std::string_literals;
using test::Call;
using test::FailingSystemCalls;
using test::KeptCopy;
using test::ScratchRefused;
using test::LogRecord;

const LogRecord updating{LOG_INFO, "Updating Cal File"};
const LogRecord unable{LOG_ERR, "Unable to update cal file"};

std::string element(const char* number)
{
    return " <power_delta>"s + number + "</power_delta>\n";
}

class WriterFixture {
protected:
    WriterFixture() { test::clear_log(); }

    bool write(const std::string& content, std::int32_t start, const FloatSeries& values)
    {
        test::write_file(source_, content);
        return write_power_deltas(source_.c_str(), target_.c_str(), start, values);
    }

    // Only the calibration file and the update file remain: no staged copy.
    void expect_no_leftovers() const
    {
        EXPECT_EQ(directory_.names(), (std::vector<std::string>{"calibration.xml", "update.xml"}));
    }

    test::TempDir directory_;
    const std::string source_ = directory_.path("calibration.xml");
    const std::string target_ = directory_.path("update.xml");
};

struct Case {
    const char* name;
    std::string input;
    std::int32_t start;
    FloatSeries values;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class PowerDeltaWriter : public WriterFixture, public testing::TestWithParam<Case> {};

TEST_P(PowerDeltaWriter, ReplacesEveryChunkThatMentionsPowerDelta)
{
    const Case& c = GetParam();
    ASSERT_TRUE(write(c.input, c.start, c.values));
    EXPECT_EQ(test::read_file(target_), c.expected);
    EXPECT_EQ(test::read_file(source_), c.input);
    EXPECT_EQ(test::logged(), std::vector<LogRecord>{updating});
    expect_no_leftovers();
}

const std::string header = "<?xml version=\"1.0\"?>\n<calibration>\n";
const std::string footer = "</calibration>\n";

INSTANTIATE_TEST_SUITE_P(Chunks, PowerDeltaWriter, testing::Values(
    Case{"ElementsOnLinesOfTheirOwn",
         header + "  <power_delta>1</power_delta>\n\t<power_delta>2</power_delta>\n" +
             "<power_delta>3</power_delta>\n" + footer,
         1, {9.0F, 1.5F, -2.25F, 3.125F, 7.0F},
         header + element("1.50") + element("-2.25") + element("3.12") + footer},
    Case{"ReplacedLineLosesTheRestOfIt",
         "  <power_delta>1</power_delta> <gain>2</gain> <!-- x -->\r\n", 0, {4.0F},
         element("4.00")},
    Case{"LastLineGainsANewline", "<a/>\n<power_delta>1</power_delta>", 0, {5.0F},
         "<a/>\n" + element("5.00")},
    Case{"MentionInACommentTakesAValue",
         "<!-- power_delta table -->\n<power_delta>1</power_delta>\n", 0, {5.0F, 6.0F},
         element("5.00") + element("6.00")},
    Case{"ElementOverThreeLinesTakesTwoValues",
         "<power_delta>\n1.5\n</power_delta>\n", 0, {1.0F, 2.0F},
         element("1.00") + "1.5\n" + element("2.00")},
    Case{"TwoElementsOnALineTakeOneValue",
         "<power_delta>1</power_delta><power_delta>2</power_delta>\n", 0, {8.0F},
         element("8.00")},
    Case{"LongLineIsSplitAfter127Bytes",
         "<power_delta>1</power_delta>" + std::string(172, 'x') + "\n", 0, {1.0F},
         element("1.00") + std::string(73, 'x') + "\n"},
    Case{"MentionSplitAcrossChunksIsNotSeen",
         std::string(120, 'x') + "power_delta\n", 0, {},
         std::string(120, 'x') + "power_delta\n"},
    Case{"LineOf127BytesLeavesItsNewlineAlone",
         "<power_delta>1</power_delta>" + std::string(99, 'y') + "\n", 0, {1.0F},
         element("1.00") + "\n"},
    Case{"OtherBytesAreCopiedAsTheyAre",
         "a\0b\r\n<power_delta>1</power_delta>\n\0\0\n\xff\xfe\n"s, 0, {2.0F},
         "a\0b\r\n"s + element("2.00") + "\0\0\n\xff\xfe\n"s},
    Case{"NoMentionGivesAnIdenticalCopy", header + "  <gain>1</gain>\n" + footer, 0, {},
         header + "  <gain>1</gain>\n" + footer},
    Case{"EmptyFileGivesAnEmptyCopy", "", 0, {}, ""}));

class PowerDeltaWriterFile : public WriterFixture, public testing::Test {};

TEST_F(PowerDeltaWriterFile, LargeFileSurvivesShortAndInterruptedWrites)
{
    std::string input = header;
    std::string expected = header;
    FloatSeries values;
    for (int i = 0; i < 5000; ++i) {
        input += "    <power_delta>0</power_delta>\n    <gain>" + std::to_string(i) + "</gain>\n";
        expected += element((std::to_string(i % 100) + ".00").c_str()) + "    <gain>" +
                    std::to_string(i) + "</gain>\n";
        values.push_back(static_cast<float>(i % 100));
    }
    {
        const test::ShortWrites short_writes(1000);
        ASSERT_TRUE(write(input, 0, values));
    }
    EXPECT_EQ(test::read_file(target_), expected);
    {
        const FailingSystemCalls interrupted({Call::write, EINTR, 0, 1});
        ASSERT_TRUE(write(input, 0, values));
    }
    EXPECT_EQ(test::read_file(target_), expected);
}

TEST_F(PowerDeltaWriterFile, MoreMentionsThanValuesIsAFailure)
{
    test::write_file(target_, "old");
    const std::string three = "<power_delta>1</power_delta>\n<power_delta>2</power_delta>\n"
                              "<power_delta>3</power_delta>\n";
    EXPECT_FALSE(write(three, 1, {1.0F, 2.0F, 3.0F}));
    EXPECT_EQ(test::read_file(target_), "");
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
    expect_no_leftovers();

    test::clear_log();
    EXPECT_FALSE(write(three, -1, {1.0F, 2.0F, 3.0F, 4.0F}));
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
}

TEST_F(PowerDeltaWriterFile, MissingCalibrationFileLeavesTheUpdateFileEmpty)
{
    test::write_file(target_, "old");
    EXPECT_FALSE(write_power_deltas(directory_.path("absent.xml").c_str(), target_.c_str(), 0,
                                    {1.0F}));
    EXPECT_EQ(test::read_file(target_), "");
    EXPECT_EQ(test::logged(), std::vector<LogRecord>{unable});
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"update.xml"});
}

TEST_F(PowerDeltaWriterFile, UpdateFileThatCannotBeMadeIsReported)
{
    const std::string nowhere = directory_.path("no-such-directory/update.xml");
    test::write_file(source_, "<power_delta>1</power_delta>\n");
    EXPECT_FALSE(write_power_deltas(source_.c_str(), nowhere.c_str(), 0, {1.0F}));
    EXPECT_EQ(test::logged(), std::vector<LogRecord>{unable});
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"calibration.xml"});
}

// A failure part-way leaves the update file empty, or as it was when it could
// not be replaced at all; never a partial copy, never a staged file.
struct FailureCase {
    const char* name;
    test::Failure failure;
    bool gets_to_copy;   // "Updating Cal File" was logged
    const char* update;  // what the update file holds afterwards
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class PowerDeltaWriterFailure : public WriterFixture,
                                public testing::TestWithParam<FailureCase> {};

TEST_P(PowerDeltaWriterFailure, IsLoggedAndLeavesNoPartialCopy)
{
    const FailureCase& c = GetParam();
    std::string input;
    FloatSeries values;
    for (int i = 0; i < 3000; ++i) {
        input += "<power_delta>1</power_delta>\n<gain>1</gain>\n";
        values.push_back(2.0F);
    }
    test::write_file(source_, input);
    // Staged without a name, and under one where the file system makes no
    // unnamed files; linkat(2) only names an unnamed file.
    for (const bool named : {false, true}) {
        if (named && c.failure.call == Call::linkat)
            continue;
        test::clear_log();
        test::write_file(target_, "old");
        {
            const FailingSystemCalls failing(c.failure);
            std::optional<test::NoUnnamedFiles> no_unnamed;
            if (named)
                no_unnamed.emplace();
            EXPECT_FALSE(write_power_deltas(source_.c_str(), target_.c_str(), 0, values)) << named;
        }
        EXPECT_EQ(test::read_file(target_), c.update) << named;
        EXPECT_EQ(test::read_file(source_), input);
        const std::vector<LogRecord> expected_log = c.gets_to_copy
                                                        ? std::vector<LogRecord>{updating, unable}
                                                        : std::vector<LogRecord>{unable};
        EXPECT_EQ(test::logged(), expected_log) << named;
        expect_no_leftovers();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, PowerDeltaWriterFailure, testing::Values(
    FailureCase{"CalibrationFileCannotBeOpened", {Call::open, EACCES, 0, 1}, false, ""},
    FailureCase{"UpdateFileCannotBeCreated", {Call::open, EACCES, 1, 1}, false, "old"},
    FailureCase{"NoRandomName", {Call::getrandom, ENOSYS}, false, "old"},
    FailureCase{"ReadFailsPartWay", {Call::pread, EIO, 1}, true, ""},
    FailureCase{"DiskFull", {Call::write, ENOSPC, 1}, true, ""},
    FailureCase{"CloseFails", {Call::close, EIO, 0, 1}, true, ""},
    FailureCase{"RenameFails", {Call::rename, EXDEV, 0, 1}, true, "old"},
    FailureCase{"UnnamedFileCannotBeNamed", {Call::linkat, EIO, 0, 1}, true, "old"},
    FailureCase{"FileTypeUnknown", {Call::fstat, EIO}, false, ""},
    FailureCase{"CannotClearNonBlocking", {Call::fcntl, EBADF, 1, 1}, false, ""}));

TEST_F(PowerDeltaWriterFile, NameAlreadyTakenIsDrawnAgain)
{
    {
        // Staged under a name: the first open is the calibration file's;
        // the next two find their staged name taken.
        const FailingSystemCalls taken({Call::open, EEXIST, 1, 2});
        const test::NoUnnamedFiles no_unnamed;
        ASSERT_TRUE(write("<power_delta>1</power_delta>\n", 0, {3.0F}));
        EXPECT_EQ(test::read_file(target_), element("3.00"));
        EXPECT_EQ(taken.calls_made(), 4);
        expect_no_leftovers();
    }
    {
        // Unnamed, the name is taken when the file is named at the commit.
        const FailingSystemCalls taken({Call::linkat, EEXIST, 0, 2});
        ASSERT_TRUE(write("<power_delta>1</power_delta>\n", 0, {4.0F}));
        EXPECT_EQ(test::read_file(target_), element("4.00"));
        EXPECT_EQ(taken.calls_made(), 3);
        expect_no_leftovers();
    }
}

// Whatever was planted at the update path: a link to a victim file, a FIFO
// or a directory.  None is ever written through; the update file takes the
// place of any but a directory.
struct PlantedCase {
    const char* name;
    // Makes the planted thing at `target`, pointing at `victim` for a link.
    int (*plant)(const char* victim, const char* target);
    bool has_victim;
    bool written;
};

void PrintTo(const PlantedCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string planted_name(const testing::TestParamInfo<PlantedCase>& param)
{
    return param.param.name;
}

class PowerDeltaWriterPlanted : public WriterFixture,
                                public testing::TestWithParam<PlantedCase> {};

TEST_P(PowerDeltaWriterPlanted, IsNeverWrittenThrough)
{
    const PlantedCase& c = GetParam();
    const std::string victim = directory_.path("victim");
    std::vector<std::string> names_after = {"calibration.xml", "update.xml"};
    if (c.has_victim) {
        test::write_file(victim, "precious");
        names_after.push_back("victim");
    }
    ASSERT_EQ(c.plant(victim.c_str(), target_.c_str()), 0);
    EXPECT_EQ(write("<power_delta>1</power_delta>\n", 0, {3.0F}), c.written);
    if (c.has_victim) {
        EXPECT_EQ(test::read_file(victim), "precious");
    }
    if (c.written) {
        struct stat status {};
        ASSERT_EQ(::lstat(target_.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(test::read_file(target_), element("3.00"));
        EXPECT_EQ(test::logged(), std::vector<LogRecord>{updating});
    } else {
        EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
    }
    // No staged copy is left beside it.
    EXPECT_EQ(directory_.names(), names_after);
}

INSTANTIATE_TEST_SUITE_P(AtTheUpdatePath, PowerDeltaWriterPlanted, testing::Values(
    PlantedCase{"SymbolicLinkIsReplacedNotFollowed",
                [](const char* victim, const char* target) { return ::symlink(victim, target); },
                true, true},
    PlantedCase{"HardLinkKeepsItsOtherName",
                [](const char* victim, const char* target) { return ::link(victim, target); },
                true, true},
    PlantedCase{"FifoIsReplacedWithoutBlocking",
                [](const char*, const char* target) { return ::mkfifo(target, 0666); }, false,
                true},
    PlantedCase{"DirectoryIsAFailure",
                [](const char*, const char* target) { return ::mkdir(target, 0755); }, false,
                false}),
    planted_name);

TEST_F(PowerDeltaWriterFile, UpdateFileIsNoMoreReadableThanTheCalibrationFile)
{
    // The calibration file's permission bits without the execute ones,
    // less the umask.
    struct ModeCase {
        mode_t calibration;
        mode_t mask;
    };
    const ModeCase cases[] = {{0644, 022}, {0600, 022}, {0600, 0},  {0640, 027},
                              {0666, 0},   {0755, 022}, {0400, 0},  {04750, 02}};
    for (const bool named : {false, true}) {
        for (const ModeCase& c : cases) {
            test::write_file(source_, "<power_delta>1</power_delta>\n");
            ASSERT_EQ(::chmod(source_.c_str(), c.calibration), 0);
            const mode_t previous = ::umask(c.mask);
            bool written = false;
            {
                std::optional<test::NoUnnamedFiles> no_unnamed;
                if (named)
                    no_unnamed.emplace();
                written = write_power_deltas(source_.c_str(), target_.c_str(), 0, {3.0F});
            }
            ::umask(previous);
            ASSERT_TRUE(written);
            struct stat status {};
            ASSERT_EQ(::stat(target_.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, c.calibration & 0666 & ~c.mask)
                << std::oct << c.calibration << " " << c.mask << (named ? " named" : "");
        }
    }
}

TEST_F(PowerDeltaWriterFile, CopyIsOfTheOpenFileThatWasReadNotOfWhatStandsAtItsPathNow)
{
    const std::string read_content = "<power_delta>1</power_delta>\n<a/>\n";
    test::write_file(source_, read_content);
    const InputFile source(source_.c_str());
    ASSERT_TRUE(source.is_open());
    const std::string other = directory_.path("other.xml");
    test::write_file(other, "<b/>\n<power_delta>2</power_delta>\n<c/>\n");
    ASSERT_EQ(::rename(other.c_str(), source_.c_str()), 0);
    ASSERT_TRUE(write_power_deltas(source, target_.c_str(), 0, {3.0F}));
    EXPECT_EQ(test::read_file(target_), element("3.00") + "<a/>\n");
}

// --- the copy, held to a plain one ------------------------------------------

// The writer as plainly as it can be written: fgets-sized chunks, a plain
// search, snprintf for the replacement.
// Calls each(chunk) for the chunks of `input` as fgets into 128 bytes cuts
// them.
template <class Each>
void for_each_chunk(const std::string& input, Each&& each)
{
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t newline = input.find('\n', at);
        const std::size_t line_end = newline == std::string::npos ? input.size() : newline + 1;
        const std::size_t length = std::min<std::size_t>(line_end - at, 127);
        each(input.substr(at, length));
        at += length;
    }
}

bool mentions(const std::string& chunk)
{
    return chunk.find("power_delta") != std::string::npos;
}

std::string plainly_copied(const std::string& input, std::int32_t start, const FloatSeries& values)
{
    std::string output;
    std::size_t next = static_cast<std::size_t>(start);
    for_each_chunk(input, [&](const std::string& chunk) {
        if (!mentions(chunk)) {
            output += chunk;
            return;
        }
        char line[128];
        const int written = std::snprintf(line, sizeof line, " <power_delta>%-2.2f</power_delta>\n",
                                          static_cast<double>(values.at(next++)));
        output.append(line, static_cast<std::size_t>(written));
    });
    return output;
}

// Whether the copy of `input` keeps any chunk of it as it is.
bool keeps_a_chunk(const std::string& input)
{
    bool kept = false;
    for_each_chunk(input, [&](const std::string& chunk) { kept = kept || !mentions(chunk); });
    return kept;
}

std::string random_input(std::mt19937_64& random)
{
    const std::string pieces[] = {
        "    <power_delta>1.5</power_delta>\n", "<power_delta>", "power_delta", "power_delt",
        "a", "_", "\n", "\r\n", "\0"s, "<gain>2</gain>\n", std::string(60, 'x'),
        std::string(126, 'y'), std::string(127, 'z'), std::string(200, 'w'),
        // Lines that mention the name and end right at, before or after the
        // 127th byte.
        "\npower_delta" + std::string(115, 'q') + "\n", "\npower_delta" + std::string(116, 'q') + "\n",
        "\npower_delta" + std::string(117, 'q') + "\n", "\n" + std::string(116, 'q') + "power_delta\n"};
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(0, 300);
    std::string input;
    for (int i = count(random); i > 0; --i)
        input += pieces[piece(random)];
    return input;
}

TEST_F(PowerDeltaWriterFile, RandomFilesCopyAsAPlainCopyDoes)
{
    std::mt19937_64 random(20261225);
    std::uniform_real_distribution<double> value(-2000.0, 2000.0);
    FloatSeries values(40000);
    for (float& v : values)
        v = static_cast<float>(value(random));
    const std::size_t read_sizes[] = {1, 2, 7, 126, 127, 128, 129, 1000, 0};
    for (int round = 0; round < 300; ++round) {
        const std::string input = random_input(random);
        const std::size_t read_size = read_sizes[static_cast<std::size_t>(round) % std::size(read_sizes)];
        bool written = false;
        if (read_size == 0) {
            written = write(input, 3, values);
        } else {
            // Chunks straddle every refill of the buffer.
            const test::ShortReads short_reads(read_size);
            written = write(input, 3, values);
        }
        ASSERT_TRUE(written);
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 3, values))
            << "reads of " << read_size << ", input:\n" << input;
    }
}

TEST_F(PowerDeltaWriterFile, CopyWithoutItsHeapBuffersIsTheSame)
{
    // Where the buffers cannot be had, small ones on the stack do the work.
    std::mt19937_64 random(20261226);
    FloatSeries values(40000, -3.25F);
    const ScratchRefused refused;
    for (int round = 0; round < 100; ++round) {
        std::string input = random_input(random);
        for (int i = 0; i < round * 10; ++i)
            input += "  <power_delta>" + std::to_string(i) + "</power_delta>\n";
        const test::ShortReads short_reads(static_cast<std::size_t>(round % 5) * 1000 + 1);
        ASSERT_TRUE(write(input, 3, values));
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 3, values)) << input;
    }
    expect_no_leftovers();
}

struct SmallStackCopy {
    const char* source;
    const char* target;
    const FloatSeries* values;
    bool written;
};

void* copy_on_this_stack(void* argument)
{
    auto& copy = *static_cast<SmallStackCopy*>(argument);
    copy.written = write_power_deltas(copy.source, copy.target, 0, *copy.values);
    return nullptr;
}

TEST_F(PowerDeltaWriterFile, CopyFitsOnASmallStack)
{
    // Its buffers come from the heap: a thread with a stack of 128 KiB
    // makes the copy.  In a child process, so that an overflow ends only it.
    std::string input = header;
    for (int i = 0; i < 3000; ++i)
        input += "  <power_delta>" + std::to_string(i) + "</power_delta>\n";
    input += footer;
    test::write_file(source_, input);
    const FloatSeries values(3000, 1.25F);
    const pid_t child = ::fork();
    if (child == 0) {
        SmallStackCopy copy{source_.c_str(), target_.c_str(), &values, false};
        pthread_attr_t attributes;
        pthread_t thread;
        if (pthread_attr_init(&attributes) != 0 ||
            pthread_attr_setstacksize(&attributes, std::size_t{128} * 1024) != 0 ||
            pthread_create(&thread, &attributes, copy_on_this_stack, &copy) != 0 ||
            pthread_join(thread, nullptr) != 0)
            ::_exit(2);
        ::_exit(copy.written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file(target_), plainly_copied(input, 0, values));
}

TEST_F(PowerDeltaWriterFile, LargeCopyIsExact)
{
    // Many times the size of every buffer between the two files.
    std::string input = header;
    FloatSeries values;
    for (int i = 0; i < 60000; ++i) {
        input += "    <power_delta>" + std::to_string(i) + "</power_delta>\n";
        if (i % 3 == 0)
            input += "  <gain name=\"" + std::string(static_cast<std::size_t>(i % 150), 'g') + "\"/>\n";
        values.push_back(static_cast<float>(i) * 0.37F - 9000.0F);
    }
    input += footer;
    ASSERT_TRUE(write(input, 0, values));
    EXPECT_EQ(test::read_file(target_), plainly_copied(input, 0, values));
}

// --- a calibration file that is no regular file ------------------------------

TEST_F(PowerDeltaWriterFile, FifoAsTheCalibrationFileIsAFailure)
{
    test::write_file(target_, "old");
    ASSERT_EQ(::mkfifo(source_.c_str(), 0644), 0);
    EXPECT_FALSE(write_power_deltas(source_.c_str(), target_.c_str(), 0, {1.0F}));
    EXPECT_EQ(test::read_file(target_), "");
    EXPECT_EQ(test::logged(), std::vector<LogRecord>{unable});
    expect_no_leftovers();
}

TEST_F(PowerDeltaWriterFile, CalibrationFileReplacedByAnotherKindIsAFailure)
{
    // The reader found a regular file; by the time the writer opens it,
    // something else stands there.
    test::write_file(target_, "old");
    for (const auto type : {mode_t{S_IFIFO}, mode_t{S_IFSOCK}, mode_t{S_IFCHR}, mode_t{S_IFBLK},
                            mode_t{S_IFDIR}}) {
        test::clear_log();
        const test::FakeFileType replaced(type);
        EXPECT_FALSE(write("<power_delta>1</power_delta>\n", 0, {3.0F})) << type;
        EXPECT_EQ(test::read_file(target_), "") << type;
        EXPECT_EQ(test::logged(), std::vector<LogRecord>{unable}) << type;
        expect_no_leftovers();
    }
}

// --- the threaded copy, held to the plain one ---------------------------------

class PowerDeltaWriterThreads : public WriterFixture, public testing::Test {
protected:
    PowerDeltaWriterThreads()
    {
        std::mt19937_64 random(20261230);
        std::uniform_real_distribution<double> value(-2000.0, 2000.0);
        for (float& v : values_)
            v = static_cast<float>(value(random));
    }

    // Copies `input` with the threading `t`; the threaded path must have
    // read by position for any file that is not empty.
    bool write_threaded(const std::string& input, const test::Threading& t, std::int32_t start,
                        const FloatSeries& values)
    {
        test::write_file(source_, input);
        const test::ForcedThreading forced(t);
        const FailingSystemCalls counting({Call::pread, EIO, INT_MAX});
        const bool written = write_power_deltas(source_.c_str(), target_.c_str(), start, values);
        // Each range is read by position to be measured, the rest up to the
        // end once after them, and a range that keeps a chunk of the file
        // is read again to be copied: three reads at the least, where the
        // plain copy of a file this small reads it whole and finds its end
        // in two.  A measure that gives up has read once, and leaves the
        // file to the plain copy.  Only a file of one range of nothing but
        // mentions is read twice, as the plain copy reads it.
        if (input.empty()) {
            EXPECT_LT(counting.calls_made(), 3);
        } else {
            const bool one_range = input.size() <= t.writer_range;
            EXPECT_GE(counting.calls_made(), one_range && !keeps_a_chunk(input) ? 2 : 3);
        }
        return written;
    }

    FloatSeries values_ = FloatSeries(40000);
};

TEST_F(PowerDeltaWriterThreads, RandomFilesCopyAsThePlainCopyDoes)
{
    std::mt19937_64 random(20261231);
    const std::size_t thread_counts[] = {1, 2, 3, 8};
    // Ranges shorter than a line, than a chunk, and around a chunk's length.
    const std::size_t range_sizes[] = {1, 2, 3, 5, 11, 64, 126, 127, 128, 129, 300, 1000, 100000};
    const std::size_t aheads[] = {0, 1, 2, 5};
    // Threads started for each copy, and one pool's threads serving them all.
    for (const bool pooled : {false, true}) {
        std::optional<WorkerPool> pool;
        if (pooled)
            pool.emplace();
        for (int round = 0; round < 400; ++round) {
            const std::string input = random_input(random);
            const auto r = static_cast<std::size_t>(round);
            const test::Threading t{
                .threads = thread_counts[r % std::size(thread_counts)],
                .writer_range = range_sizes[(r / 4) % std::size(range_sizes)],
                .writer_ahead = aheads[(r / 3) % std::size(aheads)]};
            test::clear_log();
            ASSERT_TRUE(write_threaded(input, t, 3, values_));
            ASSERT_EQ(test::read_file(target_), plainly_copied(input, 3, values_))
                << t.threads << " threads, ranges of " << t.writer_range << ", " << t.writer_ahead
                << " ahead" << (pooled ? ", pooled" : "") << ", input:\n" << input;
            EXPECT_EQ(test::logged(), std::vector<LogRecord>{updating});
            expect_no_leftovers();
        }
    }
}

TEST_F(PowerDeltaWriterThreads, ShortReadsAndThreadsThatCannotBeMadeChangeNothing)
{
    std::mt19937_64 random(20270101);
    for (int round = 0; round < 100; ++round) {
        const std::string input = random_input(random);
        const std::size_t range = static_cast<std::size_t>(round % 50) * 7 + 1;
        {
            const test::ShortReads short_reads(static_cast<std::size_t>(round % 13) + 1);
            ASSERT_TRUE(write_threaded(input, {3, 0, std::size_t{128} * 1024, range, 2}, 0, values_));
        }
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 0, values_)) << input;
        ASSERT_TRUE(write_threaded(input, {8, 0, std::size_t{128} * 1024, range, 0, test::refuse_thread}, 0,
                                   values_));
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 0, values_)) << input;
    }
}

TEST_F(PowerDeltaWriterThreads, LargeCopyIsExact)
{
    std::string input = header;
    FloatSeries values;
    for (int i = 0; i < 30000; ++i) {
        input += "    <power_delta>" + std::to_string(i) + "</power_delta>\r\n";
        if (i % 3 == 0)
            input += "  <gain name=\"" + std::string(static_cast<std::size_t>(i % 300), 'g') +
                     "\"/> power_delta\n";
        values.push_back(static_cast<float>(i) * 0.37F - 9000.0F);
    }
    input += footer;
    values.resize(values.size() * 2, 1.0F);
    for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
        ASSERT_TRUE(write_threaded(input, {threads, 0, std::size_t{128} * 1024, 4096}, 0, values));
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 0, values)) << threads;
    }
}

// A first range whose plain chunks all come first, as a file's opening
// lines do, is copied without reading its mentions: held to the plain copy
// for openings that end before, at and after the bytes read first of it,
// with their last chunk cut anywhere, and for plain chunks that come later
// still, at the end or in the middle, where the whole range is read.
TEST_F(PowerDeltaWriterThreads, RangesOpeningWithPlainLinesCopyAsThePlainCopyDoes)
{
    std::mt19937_64 random(20261222);
    std::uniform_int_distribution<int> digits(0, 999999);
    const auto mention_lines = [&](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += "        <power_delta>" + std::to_string(digits(random)) + "</power_delta>";
            // A mention is replaced whole, whatever else its chunk holds.
            lines += i % 97 == 0 ? " <!-- trimmed -->\n" : "\n";
        }
        return lines;
    };
    // Openings of plain lines, a long one among them cut into chunks, from
    // none to past 8 KiB, in steps that move where the last chunk ends.
    std::vector<std::string> openings = {"", "\n", header};
    for (std::size_t length = 7900; length < 8500; length += 37) {
        std::string opening = header + "<!-- " + std::string(300, 'c') + " -->\n";
        while (opening.size() + 40 < length)
            opening += "  <gain name=\"g\">" + std::to_string(opening.size()) + "</gain>\n";
        opening += std::string(length - opening.size() - 1, 'w') + "\n";
        openings.push_back(opening);
        // The same, its last line a chunk of 127 bytes that runs on past it.
        openings.push_back(opening.substr(0, opening.size() - 1) + std::string(200, 'v') + "\n");
    }
    const std::string body = mention_lines(3000);
    const std::string middle = [&] {
        std::string lines = mention_lines(1500);
        lines += "<!-- between -->\n";
        lines += mention_lines(1500);
        return lines;
    }();
    for (const std::string& opening : openings) {
        for (const std::string* rest : {&body, &middle}) {
            for (const std::string& closing : {std::string(), footer}) {
                std::string input = opening;
                input += *rest;
                input += closing;
                for (const std::size_t range : {std::size_t{32} * 1024, std::size_t{128} * 1024}) {
                    test::clear_log();
                    ASSERT_TRUE(write_threaded(input, {3, 0, std::size_t{128} * 1024, range}, 0,
                                               values_));
                    ASSERT_EQ(test::read_file(target_), plainly_copied(input, 0, values_))
                        << "opening of " << opening.size() << " bytes, ranges of " << range
                        << (rest == &middle ? ", a plain line in the middle" : "")
                        << (closing.empty() ? "" : ", a closing line");
                }
            }
        }
    }
}

TEST_F(PowerDeltaWriterThreads, MoreMentionsThanValuesIsAFailure)
{
    std::string input;
    for (int i = 0; i < 500; ++i)
        input += "<power_delta>1</power_delta>\n<gain>1</gain>\n";
    for (const std::int32_t start : {-1, 1}) {
        test::clear_log();
        test::write_file(target_, "old");
        EXPECT_FALSE(write_threaded(input, {3, 0, std::size_t{128} * 1024, 100}, start, FloatSeries(500)));
        EXPECT_EQ(test::read_file(target_), "");
        EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
        expect_no_leftovers();
    }
}

TEST_F(PowerDeltaWriterThreads, FailurePartWayLeavesNoPartialCopy)
{
    std::string input;
    for (int i = 0; i < 3000; ++i)
        input += "<power_delta>1</power_delta>\n<gain>1</gain>\n";
    test::write_file(source_, input);
    const test::Failure failures[] = {
        {Call::pread, EIO, 0, 1}, {Call::pread, EIO, 7, 1}, {Call::pread, EIO, 30, 1},
        {Call::pread, EIO, 90, 1}, {Call::write, ENOSPC, 1}, {Call::write, EIO, 0}};
    for (const test::Failure& failure : failures) {
        test::clear_log();
        test::write_file(target_, "old");
        {
            const test::ForcedThreading forced(
                {.threads = 3, .writer_range = 2000, .writer_ahead = 2});
            const FailingSystemCalls failing(failure);
            EXPECT_FALSE(write_power_deltas(source_.c_str(), target_.c_str(), 0, values_));
        }
        EXPECT_EQ(test::read_file(target_), "");
        EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
        expect_no_leftovers();
    }
}

// The copy's measure taken from the reader's reads is the copy's own, for
// readers on threads with ranges and buffers cut anywhere, short reads, and
// a reader without threads, whose reads are all measured again; and the
// update made with it is the plain copy's.
TEST_F(PowerDeltaWriterThreads, LayoutFromTheReadIsTheCopysOwnMeasure)
{
    std::size_t taken = 0;
    std::size_t declined = 0;
    const auto check = [&](const std::string& input, const test::Threading& t,
                           std::size_t short_read) {
        const std::string shown = std::to_string(t.threads) + " threads, reader ranges of " +
                                  std::to_string(t.reader_range) + " and buffers of " +
                                  std::to_string(t.reader_scan) + ", writer ranges of " +
                                  std::to_string(t.writer_range) + ", reads of " +
                                  std::to_string(short_read) + ", input:\n" + input;
        test::write_file(source_, input);
        const test::ForcedThreading forced(t);
        InputFile file(source_.c_str());
        ASSERT_TRUE(file.is_open());
        std::optional<LineLayout> layout;
        prepare_layout(file.size_at_open(), layout);
        ASSERT_EQ(layout.has_value(), !input.empty()) << shown;
        if (!layout)
            return;
        FloatSeries read;
        {
            std::optional<test::ShortReads> shortened;
            if (short_read != 0)
                shortened.emplace(short_read);
            (void)read_power_deltas(file, source_.c_str(), read, 0, &*layout);
        }
        std::unique_ptr<LineRange[]> own;
        std::size_t count = 0;
        const bool measured = measure_for_copy(file, own, count);
        if (!layout->finish(file.descriptor())) {
            declined += measured ? 1U : 0U;
            return;
        }
        ++taken;
        ASSERT_TRUE(measured) << shown;
        ASSERT_EQ(layout->range_count(), count) << shown;
        for (std::size_t k = 0; k < count; ++k) {
            const LineRange& mine = layout->ranges()[k];
            ASSERT_EQ(mine.begin, own[k].begin) << "range " << k << ", " << shown;
            ASSERT_EQ(mine.end, own[k].end) << "range " << k << ", " << shown;
            ASSERT_EQ(mine.mentions, own[k].mentions) << "range " << k << ", " << shown;
            ASSERT_EQ(mine.plain_chunks, own[k].plain_chunks) << "range " << k << ", " << shown;
        }
        test::clear_log();
        ASSERT_TRUE(write_power_deltas(file, target_.c_str(), 3, values_, &*layout)) << shown;
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 3, values_)) << shown;
        EXPECT_EQ(test::logged(), std::vector<LogRecord>{updating});
        expect_no_leftovers();
    };

    std::mt19937_64 random(20270102);
    const std::size_t thread_counts[] = {1, 2, 3, 8};
    const std::size_t reader_ranges[] = {0, 1, 7, 64, 129, 1000};
    const std::size_t reader_scans[] = {2, 5, 61, 128, 4096, 131072};  // up to the 128 KiB of a run
    const std::size_t writer_ranges[] = {1, 3, 11, 127, 128, 300, 1000, 100000};
    const std::size_t short_reads[] = {0, 0, 1, 7, 130};
    for (int round = 0; round < 400; ++round) {
        const auto r = static_cast<std::size_t>(round);
        check(random_input(random),
              {.threads = thread_counts[r % std::size(thread_counts)],
               .reader_range = reader_ranges[(r / 4) % std::size(reader_ranges)],
               .reader_scan = reader_scans[(r / 3) % std::size(reader_scans)],
               .writer_range = writer_ranges[(r / 5) % std::size(writer_ranges)]},
              short_reads[(r / 7) % std::size(short_reads)]);
    }

    // Lines of several chunks that start in one range and run on into the
    // next, a mention in their later chunks: the chunks after the first
    // start no line, and their mentions are the line's range's.
    std::string long_lines;
    for (int i = 0; i < 40; ++i) {
        long_lines += std::string(static_cast<std::size_t>(i * 37 % 290), 'a') + "\n";
        long_lines += std::string(200, 'b') + "power_delta" + std::string(40, 'c') + "\n";
        long_lines += "  <power_delta>1</power_delta>\n";
    }
    for (const std::size_t reader_scan : {std::size_t{61}, std::size_t{4096}})
        for (const std::size_t writer_range : {std::size_t{300}, std::size_t{1000}})
            check(long_lines,
                  {.threads = 3, .reader_range = 500, .reader_scan = reader_scan,
                   .writer_range = writer_range},
                  0);

    // Lines that end as a value's line does, or nearly: only those that hold
    // the whole name mention it, wherever it is.
    const std::string line_ends[] = {
        "</power_delta>\n", "power_delta>\n", "x</power_delta>\n", "1</power_deltb>\n",
        "1</power_delt>\n", "1</Power_delta>\n", "1</power-delta>\n", "1</power_delta \n",
        "<power_delta>1</pOwer_delta>\n", "1</power_delta>>\n", "_delta>\n", "\n"};
    std::uniform_int_distribution<std::size_t> line_end(0, std::size(line_ends) - 1);
    for (int table = 0; table < 8; ++table) {
        std::string near_ends;
        for (int i = 0; i < 300; ++i)
            near_ends += line_ends[line_end(random)];
        check(near_ends,
              {.threads = 3, .reader_range = 700, .reader_scan = 4096,
               .writer_range = table % 2 == 0 ? std::size_t{300} : std::size_t{1000}},
              0);
    }

    // Ranges too short for their lines leave many tables to the plain copy;
    // every other takes the layout.  (A last line that ends just at the end
    // of the copy's buffer is the one case the layout leaves to the copy's
    // own measure; none of these tables has one.)
    EXPECT_GT(taken, 100U);
    EXPECT_EQ(declined, 0U);
}

// Reads `file`, opened from `path`, on the threads in force with a layout
// watching, as a run does, and finishes the layout; false where the file
// is too small for one, where the read fails or where the layout declines.
bool read_with_layout(InputFile& file, const char* path, std::optional<LineLayout>& layout)
{
    prepare_layout(file.size_at_open(), layout);
    if (!layout)
        return false;
    FloatSeries read;
    return read_power_deltas(file, path, read, 0, &*layout) && layout->finish(file.descriptor());
}

// A line that two reads cut between them is put together from its halves,
// on whichever threads read them, and not read again; one too long to keep
// is read again, and either way the measure is the copy's own.  (A line
// across three reads is read again too: the buffers here hold several.)
TEST_F(PowerDeltaWriterThreads, LinesAcrossTwoReadsAreNotReadAgain)
{
    struct Table {
        const char* what;
        std::string input;
        bool read_again;
    };
    std::string short_lines;
    for (int i = 0; i < 600; ++i)
        short_lines += i % 3 == 0 ? "<gain>1</gain>\n" : "  <power_delta>-1.25</power_delta>\n";
    std::string long_lines = short_lines;
    for (int i = 0; i < 40; ++i)
        long_lines += std::string(700, 'a') + "\n  <power_delta>2</power_delta>\n";
    const Table tables[] = {{"short lines", short_lines, false}, {"long lines", long_lines, true}};
    for (const Table& c : tables) {
        for (const std::size_t reader_scan : {std::size_t{500}, std::size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffers of " << reader_scan);
            test::write_file(source_, c.input);
            const test::ForcedThreading forced(
                {.threads = 3, .reader_range = 1500, .reader_scan = reader_scan,
                 .writer_range = 1000});
            InputFile file(source_.c_str());
            ASSERT_TRUE(file.is_open());
            std::optional<LineLayout> layout;
            ASSERT_TRUE(read_with_layout(file, source_.c_str(), layout));
            EXPECT_EQ(layout->bytes_read_again() != 0, c.read_again)
                << layout->bytes_read_again() << " bytes read again";
            std::unique_ptr<LineRange[]> own;
            std::size_t count = 0;
            ASSERT_TRUE(measure_for_copy(file, own, count));
            ASSERT_EQ(layout->range_count(), count);
            for (std::size_t k = 0; k < count; ++k) {
                EXPECT_EQ(layout->ranges()[k].begin, own[k].begin) << "range " << k;
                EXPECT_EQ(layout->ranges()[k].end, own[k].end) << "range " << k;
                EXPECT_EQ(layout->ranges()[k].mentions, own[k].mentions) << "range " << k;
                EXPECT_EQ(layout->ranges()[k].plain_chunks, own[k].plain_chunks) << "range " << k;
            }
        }
    }
}

// With the measure taken while the file was read, the copy reads again only
// the ranges that keep a chunk of the file, and then looks for more at the
// end: a range of nothing but mentions is written from its values alone.
TEST_F(PowerDeltaWriterThreads, CopyReadsAgainOnlyTheRangesThatKeepAChunk)
{
    std::string mentions_only;
    for (int i = 0; i < 200; ++i)
        mentions_only += element("1.5");  // 32 bytes: about 31 to a range of 1000
    const struct {
        const char* name;
        std::string input;
        int reads;
    } cases[] = {
        {"nothing but mentions", mentions_only, 1},
        {"a first and a last line kept", "<calibration>\n" + mentions_only + "</calibration>\n", 3},
        {"a line kept in the middle",
         mentions_only.substr(0, 3200) + "<gain>2</gain>\n" + mentions_only.substr(3200), 2},
        {"a mention cut off a long line",
         mentions_only.substr(0, 3200) + std::string(130, 'x') + "power_delta\n" +
             mentions_only.substr(3200),
         2},
    };
    for (const auto& c : cases) {
        test::write_file(source_, c.input);
        const test::ForcedThreading forced({.threads = 3, .reader_range = 700, .writer_range = 1000});
        InputFile file(source_.c_str());
        ASSERT_TRUE(file.is_open());
        std::optional<LineLayout> layout;
        ASSERT_TRUE(read_with_layout(file, source_.c_str(), layout)) << c.name;
        test::clear_log();
        {
            const FailingSystemCalls counting({Call::pread, EIO, INT_MAX});
            ASSERT_TRUE(write_power_deltas(file, target_.c_str(), 3, values_, &*layout)) << c.name;
            EXPECT_EQ(counting.calls_made(), c.reads) << c.name;
        }
        EXPECT_EQ(test::read_file(target_), plainly_copied(c.input, 3, values_)) << c.name;
        EXPECT_EQ(test::logged(), std::vector<LogRecord>{updating});
        expect_no_leftovers();
    }
}

TEST_F(PowerDeltaWriterThreads, LinesBeyondTheSizeFirstSeenAreCopiedToo)
{
    std::mt19937_64 random(20270102);
    for (int round = 0; round < 200; ++round) {
        const std::string input = random_input(random);
        if (input.empty())
            continue;
        std::uniform_int_distribution<std::size_t> cut(1, input.size());
        const auto seen = static_cast<off_t>(cut(random));
        test::write_file(source_, input);
        {
            const test::ForcedThreading forced(
                {.threads = 3, .writer_range = static_cast<std::size_t>(round % 300) + 1});
            const test::SmallerFileSize smaller(seen);
            ASSERT_TRUE(write_power_deltas(source_.c_str(), target_.c_str(), 5, values_));
        }
        ASSERT_EQ(test::read_file(target_), plainly_copied(input, 5, values_))
            << "size seen " << seen << ", input:\n" << input;
    }
}

// --- the copy into a sink, held to the update file --------------------------

struct SinkCase {
    const char* name;
    std::string input;
    std::int32_t start;
    FloatSeries values;
};

TEST_F(PowerDeltaWriterFile, CopyIntoASinkIsTheUpdateFileWithItsLogLines)
{
    std::mt19937_64 random(20270103);
    std::string large = header;
    FloatSeries many;
    for (int i = 0; i < 30000; ++i) {
        large += "    <power_delta>" + std::to_string(i) + "</power_delta>\n";
        many.push_back(static_cast<float>(i) * 0.5F);
    }
    const SinkCase cases[] = {
        {"elements", header + "  <power_delta>1</power_delta>\n" + footer, 0, {2.5F}},
        {"random", random_input(random), 3, FloatSeries(40000, -1.25F)},
        {"larger than every buffer", large + footer, 0, many},
        {"empty", "", 0, {}},
        {"more mentions than values", "<power_delta>1</power_delta>\n<power_delta>2</power_delta>\n",
         0, {1.0F}},
        {"negative start", "<power_delta>1</power_delta>\n", -1, {1.0F}},
    };
    for (const SinkCase& c : cases) {
        test::clear_log();
        const bool written = write(c.input, c.start, c.values);
        const std::vector<LogRecord> written_log = test::logged();
        const std::string update = test::read_file(target_);

        test::clear_log();
        KeptCopy copy;
        EXPECT_EQ(copy_power_deltas(source_.c_str(), c.start, c.values, copy), written) << c.name;
        EXPECT_EQ(test::logged(), written_log) << c.name;
        if (written) {
            EXPECT_EQ(copy.bytes, update) << c.name;
        }
        expect_no_leftovers();
    }
}

TEST_F(PowerDeltaWriterFile, CopyIntoASinkFailsAsTheUpdateFileDoes)
{
    const std::string two = "<power_delta>1</power_delta>\n<gain>2</gain>\n";
    // A sink that refuses bytes is a failed write.
    KeptCopy refusing(0);
    test::write_file(source_, two);
    EXPECT_FALSE(copy_power_deltas(source_.c_str(), 0, {1.0F}, refusing));
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
    // So is a read that fails, and a calibration file that cannot be opened.
    test::clear_log();
    KeptCopy copy;
    {
        const FailingSystemCalls failing({Call::pread, EIO});
        EXPECT_FALSE(copy_power_deltas(source_.c_str(), 0, {1.0F}, copy));
    }
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{updating, unable}));
    test::clear_log();
    EXPECT_FALSE(copy_power_deltas(directory_.path("absent.xml").c_str(), 0, {1.0F}, copy));
    EXPECT_EQ(test::logged(), std::vector<LogRecord>{unable});
    EXPECT_EQ(directory_.names(), std::vector<std::string>{"calibration.xml"});
}

}  // namespace
}  // namespace veltrim
