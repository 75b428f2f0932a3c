/*
 * Expands a start, stop and step given as text into the decimal texts between them, working on
 * strings of digits so that no binary rounding enters. Each input is parsed into integer and
 * fraction digits and then brought to one common scale, the longest fraction of the three, which
 * makes plain integer arithmetic on the digits exact. A loop adds the step to a running value and
 * turns each value back into text with its point restored. Input that is refused comes back as a
 * reason with no values beside it.
 */
#include "inspect/lab/decimal_steps.hpp"

#include <algorithm>
#include <optional>

namespace veltrim::inspect {
namespace {

// A decimal number as a sign and the digits of its magnitude times
// 10^scale, most significant first, without leading zeros ("" is zero).
struct Decimal {
    // False for zero: compare looks at the signs first and would put a negative zero below a plain
    // one.
    bool negative = false;
    std::string digits;
};

struct Parsed {
    bool negative = false;
    std::string integer;   // digits before the point
    std::string fraction;  // digits after it
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::optional<Parsed> parse(std::string_view text)
{
    Parsed parsed;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        parsed.negative = text[i] == '-';
        ++i;
    }
    while (i < text.size() && is_digit(text[i]))
        parsed.integer += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            parsed.fraction += text[i++];
    }
    // Text left over, as in "1e3" or "1.2.3", is refused, and so is a lone sign or point; "5." and
    // ".5" both pass.
    if (i != text.size() || (parsed.integer.empty() && parsed.fraction.empty()))
        return std::nullopt;
    return parsed;
}

std::string without_leading_zeros(std::string digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
    return digits;
}

// `parsed` as a Decimal of `scale` fraction digits (scale >= its own).
Decimal scaled(const Parsed& parsed, std::size_t scale)
{
    std::string digits = parsed.integer + parsed.fraction;
    // At scale 2, "0.5" is joined to "05", filled to "050" and kept as "50". A scale below the
    // fraction's own length would wrap the unsigned subtraction.
    digits.append(scale - parsed.fraction.size(), '0');
    Decimal value{parsed.negative, without_leading_zeros(std::move(digits))};
    if (value.digits.empty())
        value.negative = false;
    return value;
}

// -1, 0 or 1 as |a| is below, equal to or above |b|.
int compare_magnitudes(const std::string& a, const std::string& b)
{
    // This holds only without leading zeros: the longer string is then the larger number, and at
    // equal lengths text order is number order.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare(const Decimal& a, const Decimal& b)
{
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    const int magnitudes = compare_magnitudes(a.digits, b.digits);
    // Of two negative numbers the one with the larger magnitude is the smaller.
    return a.negative ? -magnitudes : magnitudes;
}

std::string add_magnitudes(const std::string& a, const std::string& b)
{
    std::string sum;
    int carry = 0;
    // Goes on past both numbers while a carry is left, so 95 + 5 gets its third digit and gives
    // 100.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        int digit = carry;
        if (i < a.size())
            digit += a[a.size() - 1 - i] - '0';
        if (i < b.size())
            digit += b[b.size() - 1 - i] - '0';
        sum += static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    std::reverse(sum.begin(), sum.end());
    return without_leading_zeros(std::move(sum));
}

// |a| - |b|, for |a| >= |b|.
std::string subtract_magnitudes(const std::string& a, const std::string& b)
{
    std::string difference;
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        int digit = a[a.size() - 1 - i] - '0' - borrow;
        if (i < b.size())
            digit -= b[b.size() - 1 - i] - '0';
        // For 52 - 7, the units give 2 - 7 = -5, written as 5 with a borrow; the tens give 5 - 1 =
        // 4, so the result is 45.
        borrow = digit < 0 ? 1 : 0;
        difference += static_cast<char>('0' + digit + 10 * borrow);
    }
    std::reverse(difference.begin(), difference.end());
    return without_leading_zeros(std::move(difference));
}

Decimal add(const Decimal& a, const Decimal& b)
{
    if (a.negative == b.negative)
        return {a.negative, add_magnitudes(a.digits, b.digits)};
    // With opposite signs the smaller magnitude is taken from the larger, whose sign the sum
    // keeps: -10 + 5 gives -5. Equal magnitudes give the default Decimal, the unsigned zero.
    const int order = compare_magnitudes(a.digits, b.digits);
    if (order == 0)
        return {};
    if (order > 0)
        return {a.negative, subtract_magnitudes(a.digits, b.digits)};
    return {b.negative, subtract_magnitudes(b.digits, a.digits)};
}

std::string text_of(const Decimal& value, std::size_t scale)
{
    std::string digits = value.digits;
    // Leaves at least one digit before the point: at scale 2, "5" becomes "005" and is written
    // "0.05", while zero, held as "", becomes "000" and is written "0".
    if (digits.size() <= scale)
        digits.insert(0, scale + 1 - digits.size(), '0');
    std::string integer = digits.substr(0, digits.size() - scale);
    std::string fraction = digits.substr(digits.size() - scale);
    const std::size_t last = fraction.find_last_not_of('0');
    fraction.erase(last == std::string::npos ? 0 : last + 1);
    std::string text = value.negative && !value.digits.empty() ? "-" : "";
    text += integer;
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

DecimalSteps refuse(std::string reason)
{
    DecimalSteps steps;
    steps.refusal = std::move(reason);
    return steps;
}

}  // namespace

DecimalSteps decimal_steps(std::string_view start, std::string_view stop,
                           std::string_view step, std::size_t most)
{
    const std::optional<Parsed> first = parse(start);
    const std::optional<Parsed> last = parse(stop);
    const std::optional<Parsed> increment = parse(step);
    if (!first || !last || !increment)
        return refuse("START, STOP and STEP must be decimal numbers");
    // For 0.05:0.5:0.05 the scale is 2, and the loop below counts from 5 to 50 in steps of 5.
    const std::size_t scale = std::max(
        {first->fraction.size(), last->fraction.size(), increment->fraction.size()});
    const Decimal end = scaled(*last, scale);
    const Decimal stride = scaled(*increment, scale);
    // A step of zero or below would never carry the value past the end, and only `most` would stop
    // the loop.
    if (stride.negative || stride.digits.empty())
        return refuse("the step must be above zero");

    DecimalSteps steps;
    for (Decimal value = scaled(*first, scale); compare(value, end) <= 0;
         value = add(value, stride)) {
        // Tested before a value is added, so a range of exactly `most` values is still taken; one
        // more refuses the whole range and drops the values made so far.
        if (steps.values.size() == most)
            return refuse("more than " + std::to_string(most) + " values");
        steps.values.push_back(text_of(value, scale));
    }
    if (steps.values.empty())
        return refuse("no value: START is above STOP");
    return steps;
}

}  // namespace veltrim::inspect
