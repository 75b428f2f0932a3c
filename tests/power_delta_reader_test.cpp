/*
 * Pins down which values read_power_deltas() takes from a file, what it returns and what it sends
 * to syslog. The parameterised cases write a text, read it into an empty series and check values,
 * return value and log together. The single tests cover a long file, a series that already holds a
 * value, a missing file and read calls made to fail. The log records are kept outside the fixture
 * object, so its constructor clears them before a test looks at them.
 */
#include "calfile/power_delta_reader.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <limits>
#include <string>

#include "support/failing_system_calls.hpp"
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
    // The literal -0.37F is rounded once, straight to float, while this path rounds to double and
    // then to float. The two can differ in the last bit, which a bitwise comparison would report.
    return static_cast<float>(value);
}

struct Case {
    const char* name;
    std::string content;
    FloatSeries expected;
};

// gtest finds this by argument-dependent lookup, so a failing case is shown by its name and not as
// a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Not derived from testing::Test: both test classes add a gtest base of their own, and a second
// Test base would make its members ambiguous.
class ReaderFixture {
protected:
    ReaderFixture() { test::clear_log(); }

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
    // Initialised from directory_, so it has to stay declared after it.
    const std::string path_ = directory_.path("calibration.xml");
};

class PowerDeltaReader : public ReaderFixture, public testing::TestWithParam<Case> {};

TEST_P(PowerDeltaReader, TakesOneValuePerTokenWithAClosingTag)
{
    const Case& c = GetParam();
    bool result = false;
    const FloatSeries values = read(c.content, &result);
    // Plain == would let -0.0 pass for 0.0.
    EXPECT_EQ(bit_patterns(values), bit_patterns(c.expected));
    // False here means that no value was found, which is not logged. An unreadable file gives
    // false too, but leaves a record.
    EXPECT_EQ(result, !c.expected.empty());
    EXPECT_TRUE(test::logged().empty());
}

const float minus_infinity = -std::numeric_limits<float>::infinity();

// White space splits the text into tokens, and a token with a closing tag gives one value. In
// "<power_delta> 1.5 </power_delta>" the number is a token by itself, and the closing tag's token
// has no number in it, so the value is 0. Two elements with nothing between them are one token and
// give just the first number, 1. NulIsPartOfTheToken needs the s suffix, which keeps the bytes
// after the first NUL.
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
    std::string content = "<calibration>\n";
    FloatSeries expected;
    // Makes about 769,000 bytes of text. Values up to 19999.5 are exact in a float, so no rounding
    // blurs the comparison.
    for (int i = 0; i < 20000; ++i) {
        content += "    <power_delta>" + std::to_string(i) + ".5</power_delta>\n";
        expected.push_back(static_cast<float>(i) + 0.5F);
    }
    EXPECT_EQ(bit_patterns(read(content + "</calibration>\n")), bit_patterns(expected));
}

TEST_F(PowerDeltaReaderFile, ValuesAlreadyInTheSeriesStay)
{
    test::write_file(path_, "<power_delta>1</power_delta>\n");
    FloatSeries values = {9.0F};
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    // The outer parentheses stop the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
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

    // Named, so that it lasts until the end of the test; a temporary would be gone before the
    // reader runs.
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
    // EINTR is no error to the reader: both values must arrive, and the log must stay empty.
    const test::FailingSystemCalls failing({test::Call::read, EINTR, 0, 1});
    FloatSeries values;
    EXPECT_TRUE(read_power_deltas(path_.c_str(), values));
    EXPECT_EQ(values, (FloatSeries{1.0F, 2.0F}));
    EXPECT_TRUE(test::logged().empty());
}

}  // namespace
}  // namespace veltrim
