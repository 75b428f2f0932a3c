/*
 * Holds read_power_deltas, and the TaggedTokens scan beneath it, to fixed cases and to
 * plainly_read, a second and much simpler reader whose answer is taken as the right one. Random
 * text and random near-tables from fixed seeds go through both, while scoped overrides shorten
 * reads, make system calls fail or force threads and range sizes. An override acts on what the
 * reader uses for as long as its object lives, so it must be made before the read and ended before
 * the next setting. ReaderFixture gives each test a directory of its own and an empty log, so log
 * checks see that test's records alone.
 */
#include "calfile/reader/power_delta_reader.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "calfile/input/input_file.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "threads/worker_threads.hpp"

#include "support/failing_system_calls.hpp"
#include "support/forced_threading.hpp"
#include "support/reference_vectors.hpp"
#include "support/syslog_capture.hpp"
#include "support/temp_dir.hpp"

namespace veltrim {
namespace {

using namespace std::string_literals;
using test::bit_patterns;
using test::LogRecord;

// A value as the reader must produce it: the double strtod gives, narrowed.
float narrowed(double value)
{
    // Rounds twice, to double and then to float. strtof rounds once and can differ in the last
    // bit, so expected values for numbers such as -0.37 must come through here and not from a
    // float literal.
    return static_cast<float>(value);
}

struct Case {
    const char* name;
    // A string with its own length, so that content can hold NUL bytes; a literal with one inside
    // needs the s suffix, or it ends at the NUL.
    std::string content;
    FloatSeries expected;
};

// googletest finds this by argument-dependent lookup and shows the name when it prints the
// parameter; the test's own name carries only the case's index.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class ReaderFixture {
protected:
    // The captured log outlives a single test, so it is emptied before each one; otherwise a
    // record left by an earlier test would fail the exact comparisons below.
    ReaderFixture() { test::clear_log(); }

    // Writes the content to the fixture's file and reads it into a fresh series. `result`, when
    // given, receives what read_power_deltas returned, for tests that check it beside the values.
    FloatSeries read(const std::string& content, bool* result = nullptr)
    {
        test::write_file(path_, content);
        FloatSeries values;
        const bool read_any = read_power_deltas(path_.c_str(), values);
        if (result != nullptr)
            *result = read_any;
        return values;
    }

    test::TempDir directory_;
    // Built from directory_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::string path_ = directory_.path("calibration.xml");
};

class PowerDeltaReader : public ReaderFixture, public testing::TestWithParam<Case> {};

TEST_P(PowerDeltaReader, TakesOneValuePerTokenWithAClosingTag)
{
    const Case& c = GetParam();
    bool result = false;
    const FloatSeries values = read(c.content, &result);
    // Compared as bits: a NaN then equals the same NaN, and -0 differs from 0, neither of which
    // holds when floats are compared with ==.
    EXPECT_EQ(bit_patterns(values), bit_patterns(c.expected));
    // The result is true exactly when a value was found. A file without elements, or an empty one,
    // gives false but is no error, so nothing may be logged for it either.
    EXPECT_EQ(result, !c.expected.empty());
    EXPECT_TRUE(test::logged().empty());
}

const float minus_infinity = -std::numeric_limits<float>::infinity();

// White space ends a token, and only the token with the closing tag gives a value. In
// SpacesAroundTheNumberLoseIt the 1.5 is a token by itself and is dropped, while the bare closing
// tag still counts, as 0. The first 13 characters are skipped unread: POWER_DELTA in capitals
// passes, but an x in front shifts the text so that the conversion starts at the opening tag's
// last character and gives 0. 1e-50 is a fine double but too small for a float, hence 0.
INSTANTIATE_TEST_SUITE_P(Tokens, PowerDeltaReader, testing::Values(
    Case{"ElementsOnLinesOfTheirOwn",
         "<?xml version=\"1.0\"?>\n<table>\n  <power_delta>-0.37</power_delta>\n"
         "<power_delta>2.5</power_delta>\n\t<power_delta>0.1</power_delta>\n</table>\n",
         {narrowed(-0.37), 2.5F, narrowed(0.1)}},
    Case{"SpacesAroundTheNumberLoseIt", "<power_delta> 1.5 </power_delta>\n", {0.0F}},
    Case{"SpaceAfterTheOpeningTagLosesIt", "<power_delta> 1.5</power_delta>\n", {0.0F}},
    Case{"ElementOverThreeLines", "<power_delta>\n1.5\n</power_delta>\n", {0.0F}},
    Case{"EmptyElement", "<power_delta></power_delta>\n", {0.0F}},
    Case{"UnitAfterTheNumber", "<power_delta>3.25dB</power_delta>\n", {3.25F}},
    Case{"TwoElementsInOneToken",
         "<power_delta>1</power_delta><power_delta>2</power_delta>\n", {1.0F}},
    Case{"CharacterGluedInFront", "x<power_delta>1.5</power_delta>\n", {0.0F}},
    Case{"OpeningTagIsNotLookedAt", "<POWER_DELTA>7</power_delta>\n", {7.0F}},
    Case{"ElementInAComment", "<!-- <power_delta>4</power_delta> -->\n", {4.0F}},
    Case{"NoNewlineAtTheEnd",
         "<power_delta>1</power_delta>\n<power_delta>2</power_delta>", {1.0F, 2.0F}},
    Case{"CarriageReturnsAreWhiteSpace",
         "<power_delta>1.5</power_delta>\r\n<power_delta>-2</power_delta>\r\n", {1.5F, -2.0F}},
    Case{"OtherNumberForms",
         "<power_delta>0x1p-2</power_delta> <power_delta>-inf</power_delta> "
         "<power_delta>1e-50</power_delta>",
         {0.25F, minus_infinity, 0.0F}},
    Case{"NulIsPartOfTheToken",
         "<power_delta>1\0x</power_delta>\0<power_delta>3</power_delta>\n"s, {1.0F}},
    Case{"NoElement", "<calibration>\n  <gain>1.0</gain>\n</calibration>\n", {}},
    Case{"EmptyFile", "", {}}));

class PowerDeltaReaderFile : public ReaderFixture, public testing::Test {};

TEST_F(PowerDeltaReaderFile, KeepsFileOrderAcrossManyBufferLoads)
{
    // Comes to about 769,000 bytes over 20000 elements. Each value is its index plus a half, which
    // a float holds exactly, so a lost, doubled or swapped element shows at its place.
    std::string content = "<calibration>\n";
    FloatSeries expected;
    for (int i = 0; i < 20000; ++i) {
        content += "    <power_delta>" + std::to_string(i) + ".5</power_delta>\n";
        expected.push_back(static_cast<float>(i) + 0.5F);
    }
    EXPECT_EQ(bit_patterns(read(content + "</calibration>\n")), bit_patterns(expected));
}

TEST_F(PowerDeltaReaderFile, ValuesAlreadyInTheSeriesStay)
{
    test::write_file(path_, "<power_delta>1</power_delta>\n");
    // The reader appends: a series that already holds values keeps them in front of those read.
    FloatSeries values = {9.0F};
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(values, (FloatSeries{9.0F, 1.0F}));
}

TEST_F(PowerDeltaReaderFile, MissingFileIsLoggedOnce)
{
    FloatSeries values;
    EXPECT_FALSE(read_power_deltas(directory_.path("absent.xml").c_str(), values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(test::logged(), (std::vector<LogRecord>{
        {LOG_ERR, "Unable to read cal file " + directory_.path("absent.xml")}}));
}

TEST_F(PowerDeltaReaderFile, ReadErrorGivesNoValuesAndIsLogged)
{
    std::string content;
    for (int i = 0; i < 10000; ++i)
        content += "<power_delta>1</power_delta>\n";
    test::write_file(path_, content);

    // Lets the first read through and fails those after it, so the error can come when values have
    // already been found. They must be dropped: the series stays empty and the result is false.
    const test::FailingSystemCalls failing({test::Call::read, EIO, 1});
    FloatSeries values;
    EXPECT_FALSE(read_power_deltas(path_.c_str(), values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(test::logged(),
              (std::vector<LogRecord>{{LOG_ERR, "Unable to read cal file " + path_}}));
}

TEST_F(PowerDeltaReaderFile, InterruptedReadIsRetried)
{
    test::write_file(path_, "<power_delta>1</power_delta>\n<power_delta>2</power_delta>\n");
    // Only the first read is interrupted. EINTR is no failure, so the same read is tried again,
    // and neither the values nor the log show a trace of it.
    const test::FailingSystemCalls failing({test::Call::read, EINTR, 0, 1});
    FloatSeries values;
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(values, (FloatSeries{1.0F, 2.0F}));
    EXPECT_TRUE(test::logged().empty());
}

// --- the scan, held to a plain one -----------------------------------------

// The reader as plainly as it can be written: cut every token out, look for
// the tag, convert with strtod.
FloatSeries plainly_read(const std::string& content)
{
    // The six white-space characters of the C locale, compared one by one. NUL and bytes with the
    // high bit set are not among them, whatever the locale, so they belong to the token around
    // them.
    const auto white = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    FloatSeries values;
    std::size_t i = 0;
    while (i < content.size()) {
        if (white(content[i])) {
            ++i;
            continue;
        }
        std::string token;
        // The end of the file ends a token as white space does, so a last element without a
        // newline counts.
        while (i < content.size() && !white(content[i]))
            token += content[i++];
        // The first closing tag decides. A second element glued on behind it is part of the same
        // token and gives no value of its own.
        const std::size_t tag = token.find("</power_delta>");
        if (tag == std::string::npos)
            continue;
        // The opening tag is 13 characters long. With the closing tag at 13 or later the token is
        // cut there, so strtod sees just what stands between: for the element holding 3.25dB the
        // closing tag is at 19, and the six characters 3.25dB are left, of which strtod takes
        // 3.25.
        if (tag >= 13)
            token.resize(tag);
        // With the closing tag before 13 the token is left whole, and index 13 falls inside that
        // tag, where no number can start. For 1.5 followed directly by the closing tag, found at
        // 3, strtod is given the tag's last four characters and returns 0. The empty text serves
        // an element with nothing in it, cut to exactly 13 characters, which gives 0 as well.
        const char* text = token.size() > 13 ? token.c_str() + 13 : "";
        values.push_back(narrowed(std::strtod(text, nullptr)));
    }
    return values;
}

// Calibration-like text with every hazard of the scan: tags cut short, tags
// glued together, white space of every kind, NUL bytes, long tokens.
std::string random_content(std::mt19937_64& random)
{
    // Drawn with equal chance and joined without separators, so tokens form only where a
    // white-space piece happens to fall. The NUL piece needs its s suffix, without which it would
    // be an empty string.
    const std::string pieces[] = {
        "<power_delta>", "</power_delta>", "</power_delt", "/power_delta>", "<", "/", ">",
        "1.5", "-0.37", "12345678901234567890", "1e5", "0x1p3", "inf", "x", "dB",
        " ", "\n", "\t", "\r\n", "\v", "\f", "  ", "\0"s, "<!-- -->",
        "    <power_delta>2.25</power_delta>\n", "<power_delta>-7e-3</power_delta>",
        "<power_delta></power_delta>", std::string(300, 'y'), std::string(40, '7'),
        // Bytes that are white space but for their high bit, and others
        // just beside white space.
        "\x89\x8a\x8b\x8c\x8d\xa0", "\x08\x0e\x1f\x21\x01\x7f", "\xff"};
    // Both ends of the range are included, hence the minus one.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    // Zero is allowed, so the empty file turns up among the random ones.
    std::uniform_int_distribution<int> count(0, 400);
    std::string content;
    for (int i = count(random); i > 0; --i)
        content += pieces[piece(random)];
    return content;
}

// Besides the whole reader, runs TaggedTokens by itself, which lets a test choose the buffer's
// capacity.
class PowerDeltaReaderScan : public ReaderFixture, public testing::Test {
protected:
    // The values a token scan with a buffer of `capacity` finds in `content`.
    FloatSeries scanned(const std::string& content, std::size_t capacity)
    {
        test::write_file(path_, content);
        InputFile file(path_.c_str());
        // An EXPECT and not an ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(file.is_open());
        TaggedTokens tokens(file, capacity);
        float value = 0.0F;
        FloatSeries values;
        // next gives one value a call and false when there are no more; `value` is used only after
        // a true.
        while (tokens.next(value))
            values.push_back(value);
        return values;
    }
};

TEST_F(PowerDeltaReaderScan, RandomFilesReadAsAPlainScanReadsThem)
{
    // A fixed seed repeats the same files on each run, so a failure can be met again. The message
    // shows the content as well.
    std::mt19937_64 random(20261223);
    // 13 and 14 are the lengths of the opening and the closing tag; the sizes beside them cut just
    // before and just after a tag's end.
    const std::size_t read_sizes[] = {1, 2, 3, 5, 13, 14, 15, 16, 64, 1000, 0};
    for (int round = 0; round < 300; ++round) {
        const std::string content = random_content(random);
        const std::vector<std::uint32_t> expected = bit_patterns(plainly_read(content));
        // Reads of every size put the ends of tokens and tags everywhere
        // across the buffer's refills; 0 leaves reads whole.
        const std::size_t read_size = read_sizes[static_cast<std::size_t>(round) % std::size(read_sizes)];
        FloatSeries values;
        if (read_size == 0) {
            values = read(content);
        } else {
            // Lives for this one read only; the next round starts with whole reads again.
            const test::ShortReads short_reads(read_size);
            values = read(content);
        }
        ASSERT_EQ(bit_patterns(values), expected) << "reads of " << read_size << ", content:\n"
                                                  << content;
    }
}

TEST_F(PowerDeltaReaderScan, SmallBuffersStreamLongTokens)
{
    // Buffers smaller than a token or a tag: the scan streams the token
    // through them, never cuts it.
    std::mt19937_64 random(20261224);
    for (int round = 0; round < 200; ++round) {
        const std::string content = random_content(random);
        // Capacities from 1 to 40 bytes. Below 14 not even the closing tag fits, so it has to be
        // recognised across refills.
        const std::size_t capacity = static_cast<std::size_t>(round % 40) + 1;
        ASSERT_EQ(bit_patterns(scanned(content, capacity)), bit_patterns(plainly_read(content)))
            << "capacity " << capacity << ", content:\n" << content;
    }
}

// A table as calibration files hold them, one element a line, with lines
// that come close to that form and leave it at one byte or another: the
// indentation, the opening tag, the number (its digits in runs of every
// length, around eight and nineteen), the closing tag, the line's end.
std::string table_content(std::mt19937_64& random)
{
    // Some of these are empty or hold no white space, so that a line may be glued to the one
    // before it when that line also lost its newline.
    const std::string indentations[] = {"        ", "    ", "", " ", "\t", "\t\t", "  \t  ",
                                        "         ", "                ", "\r", "\v\f"};
    const std::string openings[] = {"<power_deltA>", "<power_delta", "<power_delta>>",
                                    "", "x<power_delta>", "<pow", "</power_delta>",
                                    "<power delta>", "<power/delta>", "<p\t"};
    // Forms that an ordinary decimal number is not, or that break the token. In "1 2" the space
    // splits it: the part with the opening tag gives nothing, and the 2 in front of the closing
    // tag gives 0, as its tag stands too near the front. The last one carries a NUL behind the
    // 1.5, where strtod stops.
    const std::string numbers[] = {"1e5", "0x1p3", "nan", "-inf", "1.5x", "1..5", "-", ".", "",
                                   "1 2", "1/2", "3.25dB", "1,5", "+-1", "12345678.12345678",
                                   "9007199254740993", "0.00000000000000000000001",
                                   "1234567890123456789", "12345678901234567890", "1.5\0"s};
    // The fifth adds a whole second element to the token, which must not give a second value.
    const std::string closings[] = {"</power_delta>x", "</power_delt", "<//power_delta>",
                                    "</power_delta></power_delta>",
                                    "</power_delta><power_delta>1</power_delta>", " </power_delta>"};
    const std::string endings[] = {"\n", "\r\n", "", " ", "\n\n", "\t\n"};
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> few(0, 12);
    std::uniform_int_distribution<int> more(0, 21);
    const auto pick = [&random](const auto& choices) -> const std::string& {
        std::uniform_int_distribution<std::size_t> index(0, std::size(choices) - 1);
        return choices[index(random)];
    };
    const auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += static_cast<char>('0' + digit(random));
        return text;
    };

    std::string content = "<?xml version=\"1.0\"?>\n<calibration>\n  <table name=\"gain\">\n";
    std::uniform_int_distribution<int> line_count(0, 300);
    for (int line = line_count(random); line > 0; --line) {
        // Seven lines in ten have the ordinary indentation, tags and line end. In the others each
        // of these parts is drawn separately and is still ordinary at least half the time, so many
        // lines leave the usual form at a single place.
        const bool usual = percent(random) < 70;
        content += usual || percent(random) < 50 ? "        " : pick(indentations);
        content += usual || percent(random) < 50 ? "<power_delta>" : pick(openings);
        if (usual || percent(random) < 60) {
            const int sign = percent(random);
            // Four numbers in ten are negative and one in twenty has a plus sign.
            content += sign < 40 ? "-" : sign < 45 ? "+" : "";
            // Usually one digit before the point, otherwise 0 to 12, so the number may begin with
            // its point.
            content += digits(percent(random) < 80 ? 1 : few(random));
            if (percent(random) < 90) {
                content += '.';
                // Usually ten decimals, otherwise 0 to 21. Without any, the number ends in its
                // point, as in "5.", which strtod accepts.
                content += digits(percent(random) < 70 ? 10 : more(random));
            }
        } else {
            content += pick(numbers);
        }
        content += usual || percent(random) < 50 ? "</power_delta>" : pick(closings);
        content += usual || percent(random) < 50 ? "\n" : pick(endings);
    }
    // One file in five stops after its last line, so an element may be the very end of the file.
    if (percent(random) < 80)
        content += "  </table>\n</calibration>\n";
    return content;
}

TEST_F(PowerDeltaReaderScan, TablesReadAsAPlainScanReadsThem)
{
    std::mt19937_64 random(20270102);
    // Reads of every size cut the lines anywhere across the buffer's
    // refills, and small buffers stream the longer tokens; 0 leaves reads
    // whole, in the default buffer.
    const std::size_t read_sizes[] = {0, 1, 7, 13, 29, 48, 64, 1000};
    const std::size_t capacities[] = {TaggedTokens::default_capacity, 30, 64, 100, 4096};
    for (int round = 0; round < 400; ++round) {
        const std::string content = table_content(random);
        const auto r = static_cast<std::size_t>(round);
        const std::size_t read_size = read_sizes[r % std::size(read_sizes)];
        // Dividing by 3 first keeps the two choices out of step: within 120 rounds each of the 8
        // read sizes meets each of the 5 capacities.
        const std::size_t capacity = capacities[(r / 3) % std::size(capacities)];
        // Made only when reads are to be cut, and gone at the end of the round, so that a size of
        // 0 really leaves reads whole.
        std::optional<test::ShortReads> short_reads;
        if (read_size != 0)
            short_reads.emplace(read_size);
        ASSERT_EQ(bit_patterns(scanned(content, capacity)), bit_patterns(plainly_read(content)))
            << "reads of " << read_size << ", capacity " << capacity << ", content:\n"
            << content;
    }
}

TEST_F(PowerDeltaReaderScan, TokensLongerThanTheBufferCount)
{
    const std::string long_junk(3 * TaggedTokens::default_capacity + 17, 'x');
    // A 2 with as many zeros as the buffer has bytes, and an exponent below that takes the same
    // number of places off again: the value is exactly 2. A scan that lost even one digit would
    // miss it by a factor of ten.
    std::string long_number = "2";
    long_number.append(TaggedTokens::default_capacity, '0');
    std::string content = long_junk;
    content += " <power_delta>1.5</power_delta>";
    content += long_junk;
    content += "</power_delta>\n<power_delta>";
    content += long_number;
    content += "e-";
    content += std::to_string(long_number.size() - 1);
    content += "</power_delta>";
    // Still the same token: only its first value counts.
    content += long_junk;
    content += "<power_delta>3</power_delta> <power_delta>0.";
    content += long_junk;
    content += "</power_delta>";
    // The leading junk has no closing tag and gives nothing. Each of the three tokens behind it
    // gives one value; the 3 is glued to the token of the 2 and is ignored. In the last one strtod
    // stops at the first x after "0.".
    const FloatSeries expected = {1.5F, 2.0F, 0.0F};
    EXPECT_EQ(bit_patterns(read(content)), bit_patterns(expected));
    EXPECT_EQ(bit_patterns(plainly_read(content)), bit_patterns(expected));
}

// --- paths that are no regular file ----------------------------------------

// Each is refused without blocking: logged as a file that cannot be read.
struct SpecialFile {
    const char* name;
    // Puts something other than a regular file at `path`; `directory` is
    // scratch space.
    void (*plant)(const std::string& path, const std::string& directory);
};

void PrintTo(const SpecialFile& c, std::ostream* out)
{
    *out << c.name;
}

// Binding creates the socket's entry in the file system, and closing the descriptor leaves it
// there for the reader to find.
void plant_socket(const std::string& path, const std::string&)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter, because the copy below takes the terminating NUL along. sun_path is a
    // small fixed array, so a long temporary directory name fails here.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class PowerDeltaReaderSpecialFile : public ReaderFixture,
                                    public testing::TestWithParam<SpecialFile> {};

TEST_P(PowerDeltaReaderSpecialFile, IsLoggedAsUnreadable)
{
    // An ASSERT that fails inside `plant` leaves only that function, not this test.
    GetParam().plant(path_, directory_.path(""));
    FloatSeries values;
    EXPECT_FALSE(read_power_deltas(path_.c_str(), values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(test::logged(),
              (std::vector<LogRecord>{{LOG_ERR, "Unable to read cal file " + path_}}));
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a reader
// that missed either would hang here and not fail. The two symbolic links show that the kind of
// the target counts.
INSTANTIATE_TEST_SUITE_P(Kinds, PowerDeltaReaderSpecialFile, testing::Values(
    SpecialFile{"Fifo", [](const std::string& path, const std::string&) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }},
    SpecialFile{"Directory", [](const std::string& path, const std::string&) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }},
    SpecialFile{"Socket", plant_socket},
    SpecialFile{"SymlinkToADevice", [](const std::string& path, const std::string&) {
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    }},
    SpecialFile{"SymlinkToAFifo", [](const std::string& path, const std::string& directory) {
        const std::string fifo = directory + "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        ASSERT_EQ(::symlink(fifo.c_str(), path.c_str()), 0);
    }}));

TEST_F(PowerDeltaReaderFile, SymlinkToARegularFileIsThatFile)
{
    const std::string real = directory_.path("real.xml");
    test::write_file(real, "<power_delta>1.25</power_delta>\n");
    // The counterpart of the links above: a link is no reason to refuse when it leads to a regular
    // file.
    ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
    FloatSeries values;
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(values, (FloatSeries{1.25F}));
    EXPECT_TRUE(test::logged().empty());
}

// A file whose type cannot be learnt, or whose descriptor cannot be made
// blocking again, is not read.
TEST_F(PowerDeltaReaderFile, FailedTypeCheckIsLoggedAsUnreadable)
{
    test::write_file(path_, "<power_delta>1</power_delta>\n");
    // The first entry fails fstat. The other two fail one fcntl call each, the first call and then
    // the second, so both steps of changing the descriptor's flags are covered.
    for (const test::Failure failure :
         {test::Failure{test::Call::fstat, EIO}, test::Failure{test::Call::fcntl, EBADF, 0, 1},
          test::Failure{test::Call::fcntl, EBADF, 1, 1}}) {
        // Emptied for each failure, so that each must log its own record, and just one.
        test::clear_log();
        const test::FailingSystemCalls failing(failure);
        FloatSeries values;
        EXPECT_FALSE(read_power_deltas(path_.c_str(), values));
        EXPECT_EQ(test::logged(),
                  (std::vector<LogRecord>{{LOG_ERR, "Unable to read cal file " + path_}}));
    }
}

TEST_F(PowerDeltaReaderFile, RegularFileIsReadBlocking)
{
    // The descriptor that reads the file has O_NONBLOCK cleared again.
    test::write_file(path_, "<power_delta>1</power_delta>\n");
    InputFile file(path_.c_str());
    ASSERT_TRUE(file.is_open());
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 1U);
    EXPECT_EQ(byte, '<');
}

// --- the threaded scan, held to the plain one --------------------------------

class PowerDeltaReaderThreads : public ReaderFixture, public testing::Test {
protected:
    // Reads `content` with the threading `t`; the threaded path must have
    // read by position for any file that is not empty.
    FloatSeries read_threaded(const std::string& content, const test::Threading& t,
                              bool* result = nullptr)
    {
        test::write_file(path_, content);
        const test::ForcedThreading forced(t);
        // Lets INT_MAX calls pass before it would fail one, so it never does: it is here to count.
        // The plain scan uses read and the threaded path pread, so the count tells which path ran.
        const test::FailingSystemCalls counting({test::Call::pread, EIO, INT_MAX});
        FloatSeries values;
        const bool read_any = read_power_deltas(path_.c_str(), values);
        if (result != nullptr)
            *result = read_any;
        // An empty file has no ranges to read by position, so for it the count must be zero.
        EXPECT_EQ(counting.calls_made() > 0, !content.empty());
        return values;
    }
};

TEST_F(PowerDeltaReaderThreads, RandomFilesReadAsThePlainScanReadsThem)
{
    std::mt19937_64 random(20261226);
    const std::size_t thread_counts[] = {1, 2, 3, 8};
    const std::size_t range_sizes[] = {1, 2, 3, 5, 13, 14, 15, 16, 29, 64, 333, 100000};
    // Buffers too small for some tokens send the file to the plain scan.
    const std::size_t scan_sizes[] = {2, 16, 40, 4096};
    // Threads started for each read, and one pool's threads serving them all.
    for (const bool pooled : {false, true}) {
        // The reader is not handed the pool; that it exists during the reads is enough. It lasts
        // for all 400 rounds of the second pass.
        std::optional<WorkerPool> pool;
        if (pooled)
            pool.emplace();
        for (int round = 0; round < 400; ++round) {
            const std::string content = random_content(random);
            const auto r = static_cast<std::size_t>(round);
            // The divisors keep the choices out of step: within 336 rounds each combination of the
            // 4 thread counts, 12 range sizes and 4 scan buffers comes up.
            const test::Threading t{
                .threads = thread_counts[r % std::size(thread_counts)],
                .reader_range = range_sizes[(r / 4) % std::size(range_sizes)],
                .reader_scan = scan_sizes[(r / 7) % std::size(scan_sizes)]};
            bool result = false;
            const FloatSeries values = read_threaded(content, t, &result);
            const FloatSeries expected = plainly_read(content);
            ASSERT_EQ(bit_patterns(values), bit_patterns(expected))
                << t.threads << " threads, ranges of " << t.reader_range << ", scan buffer "
                << t.reader_scan << (pooled ? ", pooled" : "") << ", content:\n" << content;
            EXPECT_EQ(result, !expected.empty());
            EXPECT_TRUE(test::logged().empty());
        }
    }
}

TEST_F(PowerDeltaReaderThreads, TablesReadAsThePlainScanReadsThem)
{
    std::mt19937_64 random(20270103);
    const std::size_t thread_counts[] = {1, 2, 3, 8};
    // Ranges and scan buffers that end inside lines, tags and numbers.
    const std::size_t range_sizes[] = {7, 29, 48, 333, 4096, 100000};
    const std::size_t scan_sizes[] = {40, 64, 100, 4096};
    const WorkerPool pool;
    for (int round = 0; round < 300; ++round) {
        const std::string content = table_content(random);
        const auto r = static_cast<std::size_t>(round);
        // As above, each of the 96 combinations comes up within 120 rounds.
        const test::Threading t{
            .threads = thread_counts[r % std::size(thread_counts)],
            .reader_range = range_sizes[(r / 4) % std::size(range_sizes)],
            .reader_scan = scan_sizes[(r / 5) % std::size(scan_sizes)]};
        const FloatSeries values = read_threaded(content, t);
        ASSERT_EQ(bit_patterns(values), bit_patterns(plainly_read(content)))
            << t.threads << " threads, ranges of " << t.reader_range << ", scan buffer "
            << t.reader_scan << ", content:\n" << content;
    }
}

TEST_F(PowerDeltaReaderThreads, ShortReadsAndInterruptionsChangeNothing)
{
    std::mt19937_64 random(20261227);
    for (int round = 0; round < 100; ++round) {
        const std::string content = random_content(random);
        const std::size_t read_size = static_cast<std::size_t>(round % 17) + 1;
        FloatSeries values;
        {
            test::write_file(path_, content);
            const test::ForcedThreading forced({.threads = 3, .reader_range = 50});
            const test::ShortReads short_reads(read_size);
            // Random content may hold no element, in which case false with an empty series is
            // right; the comparison below settles the values.
            ASSERT_TRUE(read_power_deltas(path_.c_str(), values) || values.empty());
        }
        ASSERT_EQ(bit_patterns(values), bit_patterns(plainly_read(content)))
            << "reads of " << read_size << ", content:\n" << content;
    }
    std::string content;
    for (int i = 0; i < 500; ++i)
        content += "<power_delta>" + std::to_string(i) + "</power_delta>\n";
    test::write_file(path_, content);
    const test::ForcedThreading forced({.threads = 4, .reader_range = 100});
    // Lets three calls through and interrupts the next five. The file is 15,390 bytes in ranges of
    // 100, so these fall in the middle of the work, and one read may be interrupted several times
    // in a row.
    const test::FailingSystemCalls interrupted({test::Call::pread, EINTR, 3, 5});
    FloatSeries values;
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(bit_patterns(values), bit_patterns(plainly_read(content)));
}

TEST_F(PowerDeltaReaderThreads, TokensLongerThanEveryRangeCount)
{
    const std::string long_junk(3 * TaggedTokens::default_capacity + 17, 'x');
    std::string content = long_junk;
    content += " <power_delta>1.5</power_delta>";
    content += long_junk;
    content += "</power_delta>\n<power_delta>2";
    content += std::string(5000, '0');
    content += "e-5000</power_delta>";
    content += long_junk;
    content += " \t<power_delta>0.";
    content += long_junk;
    content += "</power_delta>";
    // Junk with no closing tag, then three tokens. The second is a 2 with 5000 zeros and an
    // exponent of -5000, so it is 2 only when all its digits are read, across several ranges of
    // 1000.
    const FloatSeries expected = {1.5F, 2.0F, 0.0F};
    for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
        for (const std::size_t range : {std::size_t{1000}, std::size_t{65536}}) {
            // A buffer of 64 bytes is far too small for these tokens; the other, 2 MiB, is there
            // for the opposite case.
            for (const std::size_t scan : {std::size_t{64}, std::size_t{2} << 20}) {
                EXPECT_EQ(bit_patterns(read_threaded(content, {threads, range, scan})),
                          bit_patterns(expected))
                    << threads << " threads, ranges of " << range << ", scan buffer " << scan;
            }
        }
    }
}

// Holds back the read of a file's first range until reads from further on
// have returned (ten seconds at most), so that later ranges are scanned
// first; counts those reads.
class FirstRangeHeldBack {
public:
    // held_calls runs before in_force_ is built, so the counters are reset and `beneath` is set
    // before any read can reach held_pread.
    FirstRangeHeldBack() : in_force_(system_call_table, held_calls()) {}
    FirstRangeHeldBack(const FirstRangeHeldBack&) = delete;
    FirstRangeHeldBack& operator=(const FirstRangeHeldBack&) = delete;
    ~FirstRangeHeldBack() = default;

    // The reads from further on that had returned when the first range's
    // read was let through.
    [[nodiscard]] int later_reads_before_first() const { return later_before_first.load(); }

private:
    static SystemCalls held_calls()
    {
        // Starts from the calls now in force and replaces pread alone, so this can be laid over
        // another override.
        SystemCalls calls = system_call_table.get();
        beneath = calls.pread;
        later_reads.store(0);
        // -1 stands for a first range not yet read, as distinct from one let through after no
        // later read.
        later_before_first.store(-1);
        calls.pread = held_pread;
        return calls;
    }

    static ssize_t held_pread(int fd, void* buffer, std::size_t count, off_t offset)
    {
        // Counted after the call beneath has returned, so a later read still under way does not
        // let the first one go.
        if (offset != 0) {
            const ssize_t got = beneath(fd, buffer, count, offset);
            later_reads.fetch_add(1);
            return got;
        }
        // 10000 waits of a millisecond make the ten seconds. The limit is needed where no other
        // thread can read further on, which would otherwise hang the test.
        for (int wait = 0; wait < 10000 && later_reads.load() < 6; ++wait)
            usleep(1000);
        later_before_first.store(later_reads.load());
        return beneath(fd, buffer, count, offset);
    }

    // Static, because the table holds plain function pointers that carry no object. Two of these
    // objects at a time would therefore share their state.
    static inline ssize_t (*beneath)(int, void*, std::size_t, off_t) = nullptr;
    static inline std::atomic<int> later_reads{0};
    static inline std::atomic<int> later_before_first{-1};
    ScopedOverride<SystemCalls> in_force_;
};

TEST_F(PowerDeltaReaderThreads, RangesScannedOutOfOrderKeepFileOrder)
{
    // Each range's values go into the series once every range before it
    // is scanned: here the ranges after the first are scanned before it.
    std::string content;
    // Neighbouring elements hold different values, so a range put in the wrong place changes the
    // sequence.
    for (int i = 0; i < 4000; ++i)
        content += "    <power_delta>" + std::to_string(i % 1013) + "." + std::to_string(i) +
                   "</power_delta>\n";
    test::write_file(path_, content);
    const FloatSeries expected = plainly_read(content);
    for (const std::size_t threads : {2U, 3U, 8U}) {
        // Starts with a value in the series, to check that the ranges are placed behind it.
        FloatSeries values = {7.0F};
        int later_first = 0;
        {
            const test::ForcedThreading forced({.threads = threads, .reader_range = 2000});
            const FirstRangeHeldBack held;
            ASSERT_TRUE(read_power_deltas(path_.c_str(), values));
            later_first = held.later_reads_before_first();
        }
        SCOPED_TRACE(testing::Message() << threads << " threads, " << later_first
                                        << " later reads before the first range's");
        // With a single processor nothing is asked of the order, since the first read may then be
        // let through by the time limit. The 6 is the number held_pread waits for and must change
        // with it.
        if (usable_processors() > 1) {
            EXPECT_GE(later_first, 6);
        }
        ASSERT_EQ(values.size(), expected.size() + 1);
        EXPECT_EQ(values.front(), 7.0F);
        EXPECT_EQ(bit_patterns(FloatSeries(values.begin() + 1, values.end())),
                  bit_patterns(expected));
    }
}

TEST_F(PowerDeltaReaderThreads, ThreadsThatCannotBeMadeLeaveTheWorkToTheCaller)
{
    std::mt19937_64 random(20261228);
    for (int round = 0; round < 50; ++round) {
        const std::string content = random_content(random);
        const FloatSeries values =
            read_threaded(content, {8, 20, 4096, 0, 0, test::refuse_thread});
        ASSERT_EQ(bit_patterns(values), bit_patterns(plainly_read(content))) << content;
    }
}

// The helpers' signal masks, as each found its own when it began.
std::atomic<int> helpers_started{0};
// Counts open signals, not threads: a helper with all six open adds six.
std::atomic<int> helpers_with_signals_open{0};
// Set before each start and read by the thread started.
std::atomic<void* (*)(void*)> real_start{nullptr};

void* note_signal_mask(void* argument)
{
    sigset_t mask;
    sigemptyset(&mask);
    // With no new set given, this changes nothing and only reports the mask. It runs before the
    // helper's own code, so the signals must be blocked when the thread begins; blocking them from
    // inside it would come too late.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    ++helpers_started;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE}) {
        if (sigismember(&mask, signal) != 1)
            ++helpers_with_signals_open;
    }
    return real_start.load()(argument);
}

int create_noting_signal_mask(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument)
{
    // Stored before the thread exists, so the thread is sure to find it. There is one slot for all
    // helpers, which relies on their being started with the same function.
    real_start = start;
    return pthread_create(thread, attributes, note_signal_mask, argument);
}

TEST_F(PowerDeltaReaderThreads, HelpersRunWithEverySignalBlocked)
{
    std::string content;
    for (int i = 0; i < 2000; ++i)
        content += "<power_delta>" + std::to_string(i) + "</power_delta>\n";
    helpers_started = 0;
    helpers_with_signals_open = 0;
    const FloatSeries values =
        read_threaded(content, {4, 1000, 4096, 0, 0, create_noting_signal_mask});
    EXPECT_EQ(bit_patterns(values), bit_patterns(plainly_read(content)));
    // Four threads are the caller and three helpers.
    EXPECT_EQ(helpers_started.load(), 3);
    EXPECT_EQ(helpers_with_signals_open.load(), 0);
    // The calling thread's own mask is as it was.
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // A new thread takes over its creator's mask, so a caller may block signals while it starts
    // helpers; it must then put its own mask back.
    EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
}

TEST_F(PowerDeltaReaderThreads, ReadErrorAnywhereGivesNoValuesAndIsLoggedOnce)
{
    std::string content;
    for (int i = 0; i < 3000; ++i)
        content += "<power_delta>" + std::to_string(i) + "</power_delta>\n";
    test::write_file(path_, content);
    // Fails a single pread, the 1st up to the 41st. The file is 94,890 bytes in ranges of 1000,
    // about 95 of them, so values from earlier ranges may be ready when the error comes.
    for (const int skip : {0, 1, 5, 17, 40}) {
        test::clear_log();
        const test::ForcedThreading forced({.threads = 3, .reader_range = 1000});
        const test::FailingSystemCalls failing({test::Call::pread, EIO, skip, 1});
        FloatSeries values = {9.0F};
        // True although nothing was read: the series still holds the 9 it came with. An empty
        // series gives false after a failed read, as ReadErrorGivesNoValuesAndIsLogged shows.
        EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
        EXPECT_EQ(values, FloatSeries{9.0F}) << skip;
        EXPECT_EQ(test::logged(),
                  (std::vector<LogRecord>{{LOG_ERR, "Unable to read cal file " + path_}}));
    }
}

TEST_F(PowerDeltaReaderThreads, BytesBeyondTheSizeFirstSeenAreReadToo)
{
    // The file grew after its size was taken: what lies past it is read as
    // a read from front to back reads it, tokens cut at that size included.
    std::mt19937_64 random(20261229);
    for (int round = 0; round < 200; ++round) {
        const std::string content = random_content(random);
        // The distribution below needs a range from 1 to at least 1, which an empty file cannot
        // give.
        if (content.empty())
            continue;
        std::uniform_int_distribution<std::size_t> cut(1, content.size());
        const auto seen = static_cast<off_t>(cut(random));
        test::write_file(path_, content);
        FloatSeries values;
        {
            const test::ForcedThreading forced(
                {.threads = 3, .reader_range = static_cast<std::size_t>(round % 40) + 1});
            const test::SmallerFileSize smaller(seen);
            // The result depends on whether the random content holds an element, so only the
            // values are compared.
            static_cast<void>(read_power_deltas(path_.c_str(), values));
        }
        ASSERT_EQ(bit_patterns(values), bit_patterns(plainly_read(content)))
            << "size seen " << seen << ", content:\n" << content;
    }
}

TEST_F(PowerDeltaReaderThreads, DeviceSizedTableStartsNoThread)
{
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "    <power_delta>" + std::to_string(i) + ".25</power_delta>\n";
    test::write_file(path_, content);
    const test::FailingSystemCalls counting({test::Call::pread, EIO, INT_MAX});
    FloatSeries values;
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(values.size(), 5000U);
    // No threading is forced here: with the settings as they are, 193,890 bytes are read from
    // front to back, without one pread.
    EXPECT_EQ(counting.calls_made(), 0);
}

TEST_F(PowerDeltaReaderThreads, ValuesAlreadyInTheSeriesStay)
{
    test::write_file(path_, "<power_delta>1</power_delta>\n<power_delta>2</power_delta>\n");
    // Ranges of 7 bytes are shorter than either tag, so each 28-byte element is spread over at
    // least four of them and must still give one value.
    const test::ForcedThreading forced({.threads = 2, .reader_range = 7});
    FloatSeries values = {9.0F};
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(values, (FloatSeries{9.0F, 1.0F, 2.0F}));
}

}  // namespace
}  // namespace veltrim
