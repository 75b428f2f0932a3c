#include "calfile/power_delta_line.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace veltrim {
namespace {

constexpr char line_head[] = " <power_delta>";
constexpr char line_tail[] = "</power_delta>\n";
constexpr std::size_t head_length = sizeof line_head - 1;
constexpr std::size_t tail_length = sizeof line_tail - 1;

// Adding and taking away 2^52 leaves a double of magnitude below 2^52
// rounded to an integer, to nearest with ties to even, as printf rounds an
// exact tie in the default rounding mode.
constexpr double two_to_the_52 = 4503599627370496.0;

// The hundredths of the widest value the fast path takes: 100 * |v| stays
// below 2^52, so the rounding above applies.  For a float, 100 * v is exact
// in double (24 + 7 significant bits), so the one rounding is that of the
// exact value, which is what "%.2f" rounds.
constexpr double max_fast_hundredths = two_to_the_52;

std::size_t format_with_snprintf(float value, char (&line)[line_buffer_size])
{
    const int length = std::snprintf(line, sizeof line,
                                     " <power_delta>%-2.2f</power_delta>\n",
                                     static_cast<double>(value));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof line)
        return 0;
    return static_cast<std::size_t>(length);
}

}  // namespace

bool mentions_power_delta(const char* chunk, std::size_t length)
{
    // The underscore is rare in a calibration file and sits at a fixed place
    // in the name, so each one found is checked in place.
    constexpr std::size_t name_length = sizeof power_delta_name - 1;
    constexpr std::size_t underscore_at = 5;
    if (length < name_length)
        return false;
    const char* const last_underscore = chunk + (length - name_length) + underscore_at;
    const char* p = chunk + underscore_at;
    while (p <= last_underscore) {
        const void* found = std::memchr(p, '_', static_cast<std::size_t>(last_underscore - p) + 1);
        if (found == nullptr)
            return false;
        const char* underscore = static_cast<const char*>(found);
        if (std::memcmp(underscore - underscore_at, power_delta_name, name_length) == 0)
            return true;
        p = underscore + 1;
    }
    return false;
}

std::size_t format_power_delta_line(float value, char (&line)[line_buffer_size])
{
    const double hundredths = static_cast<double>(value) * 100.0;
    if (!(std::fabs(hundredths) < max_fast_hundredths))
        return format_with_snprintf(value, line);

    const double rounded = (std::fabs(hundredths) + two_to_the_52) - two_to_the_52;
    auto digits = static_cast<std::uint64_t>(rounded);

    // The number's digits, last first; at least "0.00".
    char number[24];
    char* begin = number + sizeof number;
    for (int place = 0; place < 3 || digits != 0; ++place) {
        if (place == 2)
            *--begin = '.';
        *--begin = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    // A minus for every negative value, -0 and values that round to zero
    // included, as printf writes it.
    if (std::signbit(value))
        *--begin = '-';
    const auto number_length = static_cast<std::size_t>(number + sizeof number - begin);

    char* out = line;
    std::memcpy(out, line_head, head_length);
    out += head_length;
    std::memcpy(out, begin, number_length);
    out += number_length;
    std::memcpy(out, line_tail, tail_length + 1);
    return head_length + number_length + tail_length;
}

}  // namespace veltrim
