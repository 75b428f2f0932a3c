#include "calfile/reader/value_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace veltrim {
namespace {

bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

// 10^0 to 10^22: every one is exact in double (5^22 < 2^53).
constexpr double exact_powers_of_ten[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
constexpr int max_exact_power = 22;
constexpr std::uint64_t max_exact_mantissa = std::uint64_t{1} << 53;
constexpr int max_exact_digits = 19;  // what a 64-bit integer always holds

// Past this, an exponent's value no longer matters to the form's extent and
// only strtod is trusted with it.
constexpr int max_tracked_exponent = 100000;

// The shape of a plain decimal number at the front of a text: optional sign,
// digits with an optional point, an optional exponent.  `end` is where
// strtod would stop reading it.
struct PlainDecimal {
    bool negative = false;
    const char* digits_begin = nullptr;  // after the sign
    const char* end = nullptr;
    std::uint64_t mantissa = 0;          // the significant digits, if few enough
    std::int64_t significant_digits = 0; // counted from the first nonzero digit
    std::int64_t decimal_exponent = 0;   // value = mantissa * 10^decimal_exponent
    bool exponent_too_large = false;  // the written exponent was not tracked
};

// Reads a plain decimal from [text, limit).  False when the text does not
// begin with one in exactly this form, hexadecimal, infinity, NaN and
// no-digit texts included: those are strtod's alone.
bool scan_plain_decimal(const char* text, const char* limit, PlainDecimal& number)
{
    const char* p = text;
    if (p < limit && (*p == '+' || *p == '-')) {
        number.negative = *p == '-';
        ++p;
    }
    number.digits_begin = p;
    // "0x" starts a hexadecimal number for strtod.
    if (p + 1 < limit && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        return false;

    // Leading zeros are no significant digits; past max_exact_digits, a
    // digit only moves the point.
    const char* const integer_begin = p;
    while (p < limit && *p == '0')
        ++p;
    std::int64_t dropped_digits = 0;
    while (p < limit && is_digit(*p)) {
        if (number.significant_digits < max_exact_digits) {
            number.mantissa = number.mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++number.significant_digits;
        } else {
            ++dropped_digits;
        }
        ++p;
    }
    bool any_digit = p > integer_begin;
    number.decimal_exponent = dropped_digits;
    if (p < limit && *p == '.') {
        ++p;
        const char* const fraction_begin = p;
        if (number.significant_digits == 0) {
            while (p < limit && *p == '0')
                ++p;
            number.decimal_exponent -= p - fraction_begin;
        }
        while (p < limit && is_digit(*p)) {
            if (number.significant_digits < max_exact_digits) {
                number.mantissa = number.mantissa * 10 + static_cast<unsigned>(*p - '0');
                ++number.significant_digits;
                --number.decimal_exponent;
            } else {
                ++dropped_digits;
            }
            ++p;
        }
        any_digit = any_digit || p > fraction_begin;
    }
    if (!any_digit)
        return false;
    number.significant_digits += dropped_digits;
    number.end = p;

    // An exponent counts only when at least one digit follows its sign;
    // otherwise the number ends before the 'e'.
    if (p < limit && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool negative_exponent = false;
        if (q < limit && (*q == '+' || *q == '-')) {
            negative_exponent = *q == '-';
            ++q;
        }
        if (q < limit && is_digit(*q)) {
            int exponent = 0;
            while (q < limit && is_digit(*q)) {
                if (exponent < max_tracked_exponent)
                    exponent = exponent * 10 + (*q - '0');
                else
                    number.exponent_too_large = true;
                ++q;
            }
            number.decimal_exponent += negative_exponent ? -exponent : exponent;
            number.end = q;
        }
    }
    return true;
}

float through_strtod(const char* text, std::size_t length)
{
    // strtod needs a terminated string; a NUL inside stops it as it would.
    const std::string terminated(text, length);
    return static_cast<float>(std::strtod(terminated.c_str(), nullptr));
}

// Every text that the short form below does not take.
[[gnu::noinline]] float general_text_to_float(const char* text, std::size_t length,
                                              ConversionRoute& taken)
{
    PlainDecimal number;
    if (scan_plain_decimal(text, text + length, number) && !number.exponent_too_large) {
        // Zero in any spelling, its sign kept, as strtod gives it.
        if (number.significant_digits == 0) {
            taken = ConversionRoute::exact;
            return number.negative ? -0.0F : 0.0F;
        }
        // Both operands are exact doubles, so the one rounding of the
        // multiply or divide gives the correctly rounded double, as strtod
        // does; narrowing it afterwards is what strtod's caller does.
        if (number.significant_digits <= max_exact_digits &&
            number.mantissa < max_exact_mantissa &&
            number.decimal_exponent >= -max_exact_power &&
            number.decimal_exponent <= max_exact_power) {
            const auto mantissa = static_cast<double>(number.mantissa);
            const double magnitude =
                number.decimal_exponent >= 0
                    ? mantissa * exact_powers_of_ten[static_cast<std::size_t>(number.decimal_exponent)]
                    : mantissa / exact_powers_of_ten[static_cast<std::size_t>(-number.decimal_exponent)];
            taken = ConversionRoute::exact;
            return static_cast<float>(number.negative ? -magnitude : magnitude);
        }
        // std::from_chars rounds correctly too, but it reports overflow and
        // underflow its own way: only a normal result is taken from it.
        double magnitude = 0.0;
        const std::from_chars_result result = std::from_chars(
            number.digits_begin, number.end, magnitude, std::chars_format::general);
        if (result.ec == std::errc{} && result.ptr == number.end && std::isnormal(magnitude)) {
            taken = ConversionRoute::from_chars;
            return static_cast<float>(number.negative ? -magnitude : magnitude);
        }
    }
    taken = ConversionRoute::strtod;
    return through_strtod(text, length);
}

// The byte after a number in the short form: anything that could continue a
// number in a longer form sends the text the general way.
bool may_continue_number(char c)
{
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == 'x' || c == 'X';
}

// Whether the eight bytes at `text` are all digits, and if so their value
// as a decimal number.
[[gnu::always_inline]] inline bool eight_digits(const char* text, std::uint64_t& value)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    constexpr std::uint64_t ones = 0x0101010101010101;
    // Every byte 0x30 to 0x39: its high half 3, and still 3 with 6 added.
    if ((word & (ones * 0xF0)) != ones * 0x30 || ((word + ones * 0x06) & (ones * 0xF0)) != ones * 0x30)
        return false;
    word -= ones * '0';
    // The first byte is the most significant digit: pairs, then fours, then
    // all eight, each step a multiply-add of neighbours.
    word = (word * 10) + (word >> 8);
    constexpr std::uint64_t pair_mask = 0x000000FF000000FF;
    constexpr std::uint64_t mul1 = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t mul2 = 1 + (std::uint64_t{10000} << 32);
    value = (((word & pair_mask) * mul1) + (((word >> 16) & pair_mask) * mul2)) >> 32;
    return true;
}

// Inlined into both callers: the conversion of a single text is a loop over
// a dozen digits, and a call more shows in it.
[[gnu::always_inline]] inline bool read_short_decimal(const char* text, const char* limit,
                                                      const char*& stop, float& value)
{
    const char* p = text;
    // The sign taken without a branch: in a table, minus and none come in
    // no order a prediction could follow.
    const char first = p != limit ? *p : '\0';
    const bool negative = first == '-';
    p += static_cast<int>(first == '-' || first == '+');
    std::uint64_t mantissa = 0;
    int digits = 0;
    while (p != limit && is_digit(*p) && digits < max_exact_digits) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        ++digits;
    }
    int fraction_digits = 0;
    if (p != limit && *p == '.') {
        ++p;
        // Eight fraction digits at a time where they come in a row, as in
        // most calibration values: the same mantissa, without a branch per
        // digit.
        std::uint64_t eight = 0;
        while (limit - p >= 8 && digits + 8 <= max_exact_digits && eight_digits(p, eight)) {
            mantissa = mantissa * 100000000 + eight;
            p += 8;
            digits += 8;
            fraction_digits += 8;
        }
        while (p != limit && is_digit(*p) && digits < max_exact_digits) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
            ++fraction_digits;
        }
    }
    stop = p;
    if (digits == 0 || (p != limit && may_continue_number(*p)) || mantissa >= max_exact_mantissa ||
        fraction_digits > max_exact_power)
        return false;
    // Both operands are exact doubles, so the one rounding of the divide
    // gives the correctly rounded double, as strtod does; narrowing it
    // afterwards is what strtod's caller does.
    const double magnitude =
        static_cast<double>(mantissa) / exact_powers_of_ten[static_cast<std::size_t>(fraction_digits)];
    // The sign put in as a bit, for the same reason: rounding to nearest is
    // the same on both sides of zero, so this is the float of the signed
    // double, -0 included.
    const auto sign = static_cast<std::uint32_t>(negative) << 31;
    value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(static_cast<float>(magnitude)) | sign);
    return true;
}

}  // namespace

bool short_decimal_to_float(const char* text, const char* limit, const char*& stop, float& value)
{
    return read_short_decimal(text, limit, stop, value);
}

float value_text_to_float(const char* text, std::size_t length, ConversionRoute* route)
{
    ConversionRoute ignored{};
    ConversionRoute& taken = route != nullptr ? *route : ignored;
    const char* stop = nullptr;
    float value = 0.0F;
    if (read_short_decimal(text, text + length, stop, value)) {
        taken = ConversionRoute::exact;
        return value;
    }
    return general_text_to_float(text, length, taken);
}

}  // namespace veltrim
