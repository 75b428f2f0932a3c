#include "update/argument_checks.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common/float_evaluation.hpp"
#include "common/tap_limits.hpp"

namespace veltrim {
namespace {

constexpr char bad_count[] = "Invalid number of arguments.\n";
constexpr char bad_cutoff[] = "Invalid cutoff frequency\n";
constexpr char bad_taps_text[] = "Invalid number of taps (32-1000)\n";
constexpr char bad_taps_value[] = "Invalid number of taps. Taps must be even (32-1000)\n";
constexpr char bad_error_limit[] = "Invalid error limit (1-200)\n";

// Like strtol(3) in `base`, but the number must fit in 32 bits.  Nothing on
// a conversion or range error.  As with strtol, leading white space is
// skipped, the rest after the number is ignored, and a text without digits
// gives 0.
std::optional<std::int32_t> to_int32(const char* text, int base)
{
    errno = 0;
    const long value = std::strtol(text, nullptr, base);
    if (errno == EINVAL || errno == ERANGE)
        return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The cutoff is judged as the float it narrows to.  Not-a-number, negative
// values and negative infinity are taken.
bool cutoff_is_refused(float cutoff)
{
    return cutoff == 0.0F || cutoff >= 1.0F;
}

bool taps_are_refused(std::int32_t taps)
{
    return taps % 2 != 0 || taps < command_line_min_taps || taps > max_taps;
}

bool error_limit_is_refused(std::int32_t limit)
{
    return limit < 1 || limit > 200;
}

ArgumentCheck refuse(const char* message)
{
    ArgumentCheck check;
    check.refusal = message;
    return check;
}

}  // namespace

ArgumentCheck check_arguments(int argc, const char* const argv[])
{
    if (argc != 4)
        return refuse(bad_count);

    ArgumentCheck check;
    UpdateArguments& accepted = check.arguments;

    accepted.cutoff = static_cast<float>(std::strtod(argv[1], nullptr));
    if (cutoff_is_refused(accepted.cutoff))
        return refuse(bad_cutoff);

    const std::optional<std::int32_t> taps = to_int32(argv[2], 0);
    if (!taps)
        return refuse(bad_taps_text);
    if (taps_are_refused(*taps))
        return refuse(bad_taps_value);
    accepted.taps = *taps;

    const std::optional<std::int32_t> limit = to_int32(argv[3], 10);
    if (!limit || error_limit_is_refused(*limit))
        return refuse(bad_error_limit);
    accepted.error_limit = *limit;

    return check;
}

}  // namespace veltrim
