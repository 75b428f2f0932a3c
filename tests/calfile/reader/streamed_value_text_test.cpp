// The value of a value text taken in pieces and cut down as it comes, held
// bit for bit to strtod on the whole text, then narrowing.

#include "calfile/reader/streamed_value_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veltrim {
namespace {

using namespace std::string_literals;

std::uint32_t bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

float whole_text_strtod(const std::string& text)
{
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

// The double strtod gives for the whole text, before narrowing: the reduced
// text must give the same double, not only the same float.
std::uint64_t whole_text_double_bits(const std::string& text)
{
    return std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr));
}

// Feeds `text` in pieces of `piece` bytes and checks the value, the double
// the reduced text stands for, and that the reduced text is short.
void expect_as_strtod(const std::string& text, std::size_t piece)
{
    StreamedValueText streamed;
    for (std::size_t at = 0; at < text.size(); at += piece)
        streamed.add(text.data() + at, std::min(piece, text.size() - at));
    const std::string reduced(streamed.reduced());
    const std::string shown = text.size() <= 80 ? text : text.substr(0, 60) + "... (" +
                                                             std::to_string(text.size()) +
                                                             " bytes)";
    EXPECT_LE(reduced.size(), StreamedValueText::kept_digits + 40) << shown;
    EXPECT_EQ(whole_text_double_bits(reduced), whole_text_double_bits(text))
        << shown << " reduced to " << reduced;
    EXPECT_EQ(bits(streamed.value()), bits(whole_text_strtod(text)))
        << shown << " reduced to " << reduced;
}

void expect_as_strtod_in_any_pieces(const std::string& text)
{
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size() + 1})
        expect_as_strtod(text, piece);
}

// The exact decimal digits of a value that long double holds exactly, far
// past where a double ends: "d.ddd...e-NNN".
std::string exact_digits(long double value)
{
    char text[1400];
    std::snprintf(text, sizeof text, "%.1100Le", value);
    return text;
}

std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (const std::string_view part : parts)
        text.append(part);
    return text;
}

// Halfway points between two doubles, written out in full, and a hair off
// them either way past the digits that are kept: only a correct sticky digit
// and exponent round these as strtod does.
std::vector<std::string> halfway_texts()
{
    const std::string zeros(2000, '0');
    std::vector<std::string> texts;
    const long double halfways[] = {
        3.0L * std::ldexp(1.0L, -1075),                 // between the two least subnormals
        (2.0L * 0x1.fffffffffffffp-1023L + std::ldexp(1.0L, -1074)) / 2,  // the top subnormals
        1.0L + std::ldexp(1.0L, -53),                   // 1 and the next double
        9007199254740993.0L,                            // 2^53 + 1
        0x1.000001p0L,                                  // a float midpoint, exact in double
    };
    for (const long double halfway : halfways) {
        std::string digits = exact_digits(halfway);
        const std::size_t e = digits.find('e');
        const std::string mantissa = digits.substr(0, e);
        const std::string exponent = digits.substr(e);
        texts.push_back(mantissa + exponent);
        texts.push_back(joined({mantissa, zeros, exponent}));
        texts.push_back(joined({mantissa, zeros, "1", exponent}));
        texts.push_back(joined({mantissa, zeros, "000000001", zeros, exponent}));
        // The same value with its point moved by many digits each way.
        texts.push_back("0." + std::string(5000, '0') + mantissa.substr(0, 1) + mantissa.substr(2) +
                        zeros + "1" + exponent.substr(0, 1) +
                        std::to_string(std::stoll(exponent.substr(1)) + 5001));
        std::string shifted = mantissa.substr(0, 1) + mantissa.substr(2) + zeros + "1";
        texts.push_back(shifted + "e" +
                        std::to_string(std::stoll(exponent.substr(1)) -
                                       static_cast<long long>(shifted.size()) + 1));
    }
    return texts;
}

TEST(StreamedValueText, LongTextsConvertAsStrtodOnTheWholeText)
{
    std::vector<std::string> texts = {
        // Decimal mantissas far longer than what is kept.
        "1" + std::string(100000, '0') + "e-100000", "-1" + std::string(100000, '0'),
        "1" + std::string(300, '1'), std::string(5000, '9'), "9." + std::string(5000, '9'),
        "0." + std::string(5000, '0') + "1e5000", "0." + std::string(5000, '0') + "1",
        std::string(3000, '0') + "1.5", "-" + std::string(3000, '0'),
        "-0." + std::string(3000, '0'), "." + std::string(3000, '0'),
        "3." + std::string(5000, '3') + "e-1", "1." + std::string(900, '0') + "1",
        std::string(1000, '0') + "x5", "0" + std::string(1000, '0') + "e5",
        // Exponents of any length, and with the point far off.
        "1e" + std::string(100, '9'), "1e-" + std::string(100, '9'),
        "1e+" + std::string(1000, '0') + "5", "0." + std::string(2000, '0') + "e" + std::string(50, '9'),
        std::string(2000, '1') + "e-" + std::string(1, '2') + std::string(3, '0'),
        "0." + std::string(400000, '0') + "1e400300",
        // Hexadecimal.
        "0x1." + std::string(1000, '0') + "1p0", "0x" + std::string(100, 'f'),
        "-0x" + std::string(100, 'F') + "p-400", "0x." + std::string(1000, '0') + "1p4000",
        "0x1.00000000000008" + std::string(1000, '0') + "p0",
        "0x1.00000000000008" + std::string(1000, '0') + "1p0",
        "0x" + std::string(1000, '0'), "0x." + std::string(1000, '0'), "0x" + std::string(1000, '0') + "p",
        "0x1p" + std::string(100, '9'), "0x1p-" + std::string(100, '9'),
        // Infinity and NaN, with payloads of any length.
        "infinity" + std::string(1000, 'y'), "-INFINIT" + std::string(1000, 'Y'),
        "nan(" + std::string(200, '1') + ")", "nan(0x" + std::string(300, '0') + "1f)",
        "nan(0" + std::string(100, '7') + ")", "nan(0" + std::string(100, '7') + "8)",
        "nan(" + std::string(300, '_') + ")", "nan(" + std::string(300, 'a') + ")",
        "-nan(0x" + std::string(300, 'f') + ")", "nan(" + std::string(3000, '9'),
        "nan(0x" + std::string(50, '0') + ")",
    };
    for (std::string& text : halfway_texts())
        texts.push_back(std::move(text));
    for (const std::string& text : texts)
        expect_as_strtod_in_any_pieces(text);
}

TEST(StreamedValueText, ShortTextsConvertAsStrtodDoes)
{
    // The forms and their edges, where the reduction must not change what
    // strtod reads.
    const std::vector<std::string> texts = {
        "", "0", "-0", "+0", "00", "00x1", "0x", "-0x", "0xg", "0x.", "0x.p1", "0x.8", "0x1p",
        "0x1p+", "0x1.8p1", "1", "-1.5", ".5", "5.", ".", "-.", "+", "-", "+-1", "1e", "1e+",
        "1e-5", "1E5", "1.5.5", "1ee5", ".e5", "e5", "1\0 2"s, "-\0" "1"s, "1e\0" "5"s, "in",
        "inf", "INFin", "infinity", "infinityx", "na", "nan", "-nan", "nan(", "nan()",
        "nan(0)", "nan(0x)", "nan(0x1)", "nan(0X1f)", "nan(08)", "nan(07)", "nan(12a)",
        "nan(a1)", "nan(_)", "nan(0x1g)", "nan(1)x", "nan(1", "nan(1 2)", "nan(-1)",
        "nan(18446744073709551615)", "nan(18446744073709551616)", "1.7976931348623157e308",
        "1.8e308", "4.9406564584124654e-324", "2.4703282292062327e-324", "16777217",
        "3.4028235677973366e38", "1e-400", "1e400", "x", "<power_delta>", " 1", "\t-2",
        "\n\v\f\r 0x1p3", " -", " \0" "1"s,
    };
    for (const std::string& text : texts)
        expect_as_strtod_in_any_pieces(text);
}

TEST(StreamedValueText, RandomLongTextsConvertAsStrtodOnTheWholeText)
{
    std::mt19937_64 random(20261221);
    std::uniform_int_distribution<int> small(0, 99);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int sign = small(random) % 3;
        text += sign == 0 ? "-" : sign == 1 ? "+" : "";
        const bool hexadecimal = small(random) < 15;
        if (hexadecimal)
            text += "0x";
        const int leading_zeros = small(random) < 50 ? small(random) * small(random) : 0;
        const int digits = small(random) * (small(random) < 30 ? 30 : 1);
        const int point = small(random) % (digits + leading_zeros + 2);
        const int trailing_zeros = small(random) < 30 ? small(random) * 20 : 0;
        const char* const alphabet = hexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
        const int letters = hexadecimal ? 22 : 10;
        for (int i = 0; i < leading_zeros + digits + trailing_zeros; ++i) {
            if (i == point)
                text += '.';
            const bool zero = i < leading_zeros || i >= leading_zeros + digits;
            text += zero ? '0' : alphabet[small(random) % letters];
        }
        if (small(random) < 10)
            text += '1';
        if (small(random) < 60) {
            text += hexadecimal ? 'p' : 'e';
            const int exponent_sign = small(random) % 3;
            text += exponent_sign == 0 ? "-" : exponent_sign == 1 ? "+" : "";
            text += std::to_string(small(random) * small(random) * (small(random) < 20 ? 10 : 1));
        }
        if (small(random) < 20)
            text += "<x";
        expect_as_strtod(text, static_cast<std::size_t>(small(random)) + 1);
    }
}

TEST(StreamedValueText, ANumberThatHasEndedPassesOverTheRest)
{
    StreamedValueText streamed;
    const std::string start = "12.5e3<";
    streamed.add(start.data(), start.size());
    EXPECT_TRUE(streamed.finished());
    const std::string rest(100000, '7');
    streamed.add(rest.data(), rest.size());
    EXPECT_EQ(streamed.value(), 12500.0F);
    streamed.clear();
    EXPECT_FALSE(streamed.finished());
    EXPECT_EQ(bits(streamed.value()), bits(0.0F));
}

}  // namespace
}  // namespace veltrim
