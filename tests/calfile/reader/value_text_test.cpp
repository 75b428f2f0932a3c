// The number conversion of the reader, held bit for bit to the plain
// formulation it replaces: strtod on the terminated text, then narrowing.

#include "calfile/reader/value_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace veltrim {
namespace {

using namespace std::string_literals;

float plain_conversion(const std::string& text)
{
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

std::uint32_t bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Checks one text and returns the way it was converted.
ConversionRoute expect_same_as_strtod(const std::string& text)
{
    ConversionRoute route{};
    const float fast = value_text_to_float(text.data(), text.size(), &route);
    const float plain = plain_conversion(text);
    EXPECT_EQ(bits(fast), bits(plain))
        << "text \"" << text << "\": got " << fast << ", strtod gives " << plain;
    return route;
}

// The texts that need care: where the two roundings meet, where the forms
// end, where strtod alone knows the answer.
const std::vector<std::string> adversarial_texts = {
    // Plain forms and their edges.
    "0", "-0", "+0", "00000", "-000.000", "-0.0e10", "0e99999999999", "-0e-99999999999",
    "1", "-1", "+1", "1.", ".5", "+.5", "-.5", "-.5x", "5.e1", ".5e-3", "0.007", "-6.993",
    "3.25dB", "1.5e3dB", "1.5.5", "1,5", "12abc", "1\0 2"s, "-\0" "1"s, "1e\0" "5"s,
    // Exponents that are and are not there.
    "1e", "1e+", "1e-", "1E5", "1e+05", "1e-0", "1e5x", "1ee5", "1e+-5", "1.e5", ".e5",
    "e5", "1e0000000000000000000005", "1e99999999999999999999", "1e-99999999999999999999",
    "1e22", "1e23", "1e-22", "1e-23", "9007199254740991e22", "9007199254740992e-22",
    "9007199254740993", "123456789012345678e-22", "1234567890123456789", "12345678901234567890",
    // Texts that begin with no number.
    "", ".", "-", "+", "-.", "+-1", "-+1", "--1", "x1", " 1", "\t-2", "<power_delta>",
    // Hexadecimal, infinity and NaN forms.
    "0x1p3", "0X1P-2", "-0x1.8p1", "0x", "0xg", "0x.8", "00x1", "0x1p", "1x", "0x1e3",
    "0x1.fffffep127", "0x1.ffffffp127", "0x1p-149", "0x1p-150", "0x1.000001p-150",
    "inf", "INF", "-Infinity", "infinity", "infinit", "+inf", "nan", "-nan", "NAN",
    "nan(123)", "nan(", "NaN(abc)x", "nanx", "in", "na",
    // Float midpoints: the double lands on the midpoint, ties go to even;
    // a direct conversion to float would round away.
    "16777217", "16777217.000000001", "16777217.000000002", "16777219", "-16777217",
    "1.000000059604644775390625", "1.0000000596046447753906251",
    "1.0000000596046447753906249", "1.00000005960464477539062500000000000001",
    "1.0000000596046448", "1.0000000596046447", "0.500000029802322387695312",
    "3.4028235677973366e38", "3.40282356779733661637539395458142568448e38",
    "3.4028235677973365e38", "3.4028235677973367e38",
    // The ends of the float range, overflow and underflow.
    "3.4028234663852886e38", "3.4028235e38", "3.4028236e38", "1e38", "1e39", "-1e39",
    "1e308", "1.7976931348623157e308", "1.8e308", "-1e400", "1.17549435e-38",
    "1.1754942e-38", "1e-45", "1.4e-45", "7e-46", "7.006e-46", "7.0064923216240862e-46",
    "7.0064923216240861e-46", "1.401298464324817e-45", "2.1e-45", "1e-40", "-1e-40",
    "1e-310", "4.9406564584124654e-324", "2.4703282292062327e-324", "1e-400", "-1e-400",
    // Long digit strings and more than 19 significant digits.
    "0.1000000000000000055511151231257827021181583404541015625",
    "0.1000000000000000055511151231257827021181583404541015624",
    "12345678901234567890123", "1.2345678901234567890123e-5", "00000000000000000000001.5",
    "0.00000000000000000000000000000000000000000000000000000000000000000000001",
    "1" + std::string(400, '0'), "1" + std::string(400, '0') + "e-400",
    "0." + std::string(400, '0') + "1e400", std::string(30, '9'), "9." + std::string(800, '9'),
    "1." + std::string(60, '0') + "1", "3." + std::string(5000, '3') + "e-1",
};

TEST(ValueText, AdversarialTextsConvertAsStrtodDoes)
{
    for (const std::string& text : adversarial_texts)
        expect_same_as_strtod(text);
}

TEST(ValueText, TextIsReadOnlyUpToItsLength)
{
    // What follows the given length is not part of the text, as the closing
    // tag that follows the number in a token is not.
    const std::string text = "12.5e3</power_delta>";
    for (std::size_t length = 0; length <= text.size(); ++length) {
        const std::string head = text.substr(0, length);
        EXPECT_EQ(bits(value_text_to_float(text.data(), length)), bits(plain_conversion(head)))
            << head;
    }
}

// Random texts of every kind; each way of converting must be taken often,
// or the sweep would not be testing it.
class Sweep {
public:
    void check(const std::string& text)
    {
        ++taken_[static_cast<int>(expect_same_as_strtod(text))];
        ++checked_;
    }
    void expect_every_route_taken(double share) const
    {
        for (int route = 0; route < 3; ++route)
            EXPECT_GE(static_cast<double>(taken_[route]), share * static_cast<double>(checked_))
                << "route " << route << " taken " << taken_[route] << " of " << checked_;
    }

    std::mt19937_64 random{20261220};

private:
    long taken_[3] = {};
    long checked_ = 0;
};

std::string printed(const char* format, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string printed(const char* format, int precision, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, precision, value);
    return text;
}

TEST(ValueText, RandomTextsConvertAsStrtodDoes)
{
    Sweep sweep;
    auto& random = sweep.random;
    std::uniform_int_distribution<std::uint32_t> any_bits;
    std::uniform_int_distribution<int> small(0, 40);
    std::uniform_real_distribution<double> moderate(-2000.0, 2000.0);
    const char* const junk[] = {"", "", "", "x", "e", "e+", "E-", ".", "dB", "<", "\0z"};

    for (int round = 0; round < 200000; ++round) {
        // A random float as the file might spell it.
        const auto f = std::bit_cast<float>(any_bits(random));
        if (std::isfinite(f)) {
            const double value = f;
            sweep.check(printed("%.*g", small(random) % 10 + 1, value));
            sweep.check(printed("%.*e", small(random) % 18, value));
            sweep.check(printed("%a", value));
        }
        const double near = moderate(random);
        sweep.check(printed("%.*f", small(random) % 12, near));
        sweep.check(printed("%+.*g", small(random) % 25 + 1, near) + junk[small(random) % 11]);

        // Between two neighbouring floats, at their midpoint or a hair off it.
        const float low = std::bit_cast<float>(any_bits(random) & 0x7f7fffffU);
        const float high = std::nextafter(low, std::numeric_limits<float>::infinity());
        const double midpoint = (static_cast<double>(low) + static_cast<double>(high)) / 2;
        if (std::isfinite(midpoint)) {
            sweep.check(printed("%.17g", midpoint));
            sweep.check(printed("%.*g", 18 + small(random), midpoint));
            sweep.check(printed("%.9g", midpoint));
            sweep.check(printed("%.40e", midpoint) + "1");
        }

        // Digit strings of any length, with or without point and exponent.
        std::string text;
        const int sign = small(random) % 4;
        text += sign == 0 ? "-" : sign == 1 ? "+" : "";
        const int digits = small(random) % 30 + (small(random) == 0 ? 40 : 0);
        const int point = small(random) % (digits + 2);
        for (int i = 0; i < digits; ++i) {
            if (i == point)
                text += '.';
            text += static_cast<char>('0' + small(random) % 10);
        }
        if (small(random) % 2 == 0) {
            text += small(random) % 2 == 0 ? 'e' : 'E';
            const int exponent_sign = small(random) % 3;
            text += exponent_sign == 0 ? "-" : exponent_sign == 1 ? "+" : "";
            text += std::to_string(small(random) < 35 ? small(random) : small(random) * 10);
        }
        text += junk[small(random) % 11];
        sweep.check(text);
    }
    sweep.expect_every_route_taken(0.01);
}

// The short form read up to a limit, as the reader reads it in a buffer
// where the closing tag follows: where it takes a text, its value must be
// strtod's for the text up to where it stopped and for the text as it goes
// on, and it must stop on a byte that ends the text for strtod too.
TEST(ValueText, ShortFormTakenUpToALimitIsWhatTheWholeTextGives)
{
    std::mt19937_64 random(20270104);
    std::uniform_int_distribution<int> small(0, 40);
    std::vector<std::string> texts = adversarial_texts;
    for (int round = 0; round < 20000; ++round) {
        // Digit runs of every length about the eight taken at a time and
        // the nineteen that are kept, a point anywhere or nowhere.
        std::string text = small(random) % 3 == 0 ? "-" : "";
        const int digits = small(random) % 26;
        const int point = small(random) % (digits + 2);
        for (int i = 0; i < digits; ++i) {
            if (i == point)
                text += '.';
            text += static_cast<char>('0' + small(random) % 10);
        }
        // A byte just outside the digits within a run of eight.
        if (digits > 3 && small(random) % 4 == 0)
            text[static_cast<std::size_t>(small(random)) % text.size()] = "/:.x"[small(random) % 4];
        texts.push_back(text);
    }
    const std::string trailers[] = {"", "</power_delta>", "<", " ", "x", "5", ".", "e3", "\0"s};
    long taken = 0;
    for (const std::string& text : texts) {
        for (const std::string& trailer : trailers) {
            const std::string whole = text + trailer;
            const char* stop = nullptr;
            float value = 0.0F;
            if (!short_decimal_to_float(whole.data(), whole.data() + whole.size(), stop, value))
                continue;
            ++taken;
            const std::string head = whole.substr(0, static_cast<std::size_t>(stop - whole.data()));
            ASSERT_EQ(bits(value), bits(plain_conversion(whole))) << "text \"" << whole << '"';
            ASSERT_EQ(bits(value), bits(plain_conversion(head))) << "text \"" << whole << '"';
            ASSERT_EQ(bits(value), bits(value_text_to_float(head.data(), head.size())))
                << "text \"" << whole << '"';
        }
    }
    // Most of the digit runs are in the short form: the check must have met them.
    EXPECT_GE(taken, 50000);
}

}  // namespace
}  // namespace veltrim
