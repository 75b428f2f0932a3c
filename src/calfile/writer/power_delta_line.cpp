#include "calfile/writer/power_delta_line.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace veltrim {
namespace {

constexpr char line_head[] = " <power_delta>";
constexpr std::size_t head_length = sizeof line_head - 1;
constexpr std::size_t tail_length = sizeof power_delta_line_end - 1;

// Adding and taking away 2^52 leaves a double of magnitude below 2^52
// rounded to an integer, to nearest with ties to even, as printf rounds an
// exact tie in the default rounding mode.
constexpr double two_to_the_52 = 4503599627370496.0;

// The hundredths of the widest value the fast path takes: 100 * |v| stays
// below 2^52, so the rounding above applies.  For a float, 100 * v is exact
// in double (24 + 7 significant bits), so the one rounding is that of the
// exact value, which is what "%.2f" rounds.
constexpr double max_fast_hundredths = two_to_the_52;

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::size_t format_with_snprintf(float value, char* line)
{
    // The sign of a not-a-number is whatever the processor and the compiler
    // left in it (x86 makes negative ones, ARM positive ones, and either may
    // come through an addition), so printf's "-nan" would make the update
    // file depend on where it was computed.  Every NaN is written "nan".
    if (std::isnan(value))
        value = std::fabs(value);
    const int length = std::snprintf(line, line_buffer_size,
                                     " <power_delta>%-2.2f</power_delta>\n",
                                     static_cast<double>(value));
    if (length < 0 || static_cast<std::size_t>(length) >= line_buffer_size)
        return 0;
    return static_cast<std::size_t>(length);
}

}  // namespace

std::size_t format_power_delta_line(float value, char (&line)[line_buffer_size])
{
    return format_power_delta_line_at(value, line);
}

std::size_t format_power_delta_line_at(float value, char* line)
{
    const double hundredths = static_cast<double>(value) * 100.0;
    if (!(std::fabs(hundredths) < max_fast_hundredths))
        return format_with_snprintf(value, line);

    const double rounded = (std::fabs(hundredths) + two_to_the_52) - two_to_the_52;
    const auto all_hundredths = static_cast<std::uint64_t>(rounded);
    std::uint64_t whole = all_hundredths / 100;
    const auto fraction = static_cast<std::size_t>(all_hundredths % 100);

    char* out = line;
    std::memcpy(out, line_head, head_length);
    out += head_length;
    // A minus for every negative value, -0 and values that round to zero
    // included, as printf writes it.
    if (std::signbit(value))
        *out++ = '-';
    std::size_t whole_digits = 1;
    for (std::uint64_t bound = 10; whole >= bound && whole_digits < 19; bound *= 10)
        ++whole_digits;
    char* digit = out + whole_digits;
    while (whole >= 100) {
        const auto pair = static_cast<std::size_t>(whole % 100) * 2;
        whole /= 100;
        digit -= 2;
        std::memcpy(digit, digit_pairs + pair, 2);
    }
    if (whole >= 10) {
        digit -= 2;
        std::memcpy(digit, digit_pairs + whole * 2, 2);
    } else {
        *--digit = static_cast<char>('0' + whole);
    }
    out += whole_digits;
    *out++ = '.';
    std::memcpy(out, digit_pairs + fraction * 2, 2);
    out += 2;
    std::memcpy(out, power_delta_line_end, sizeof power_delta_line_end);
    return static_cast<std::size_t>(out - line) + tail_length;
}

}  // namespace veltrim
