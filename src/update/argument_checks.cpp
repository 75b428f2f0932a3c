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

const char* check_cutoff(const char* text, float& cutoff)
{
    cutoff = static_cast<float>(std::strtod(text, nullptr));
    return cutoff_is_refused(cutoff) ? bad_cutoff : nullptr;
}

const char* check_taps(const char* text, std::int32_t& taps)
{
    const std::optional<std::int32_t> value = to_int32(text, 0);
    if (!value)
        return bad_taps_text;
    if (taps_are_refused(*value))
        return bad_taps_value;
    taps = *value;
    return nullptr;
}

const char* check_error_limit(const char* text, std::int32_t& error_limit)
{
    const std::optional<std::int32_t> limit = to_int32(text, 10);
    if (!limit || error_limit_is_refused(*limit))
        return bad_error_limit;
    error_limit = *limit;
    return nullptr;
}

ArgumentCheck check_arguments(int argc, const char* const argv[])
{
    if (argc != 4)
        return refuse(bad_count);

    ArgumentCheck check;
    UpdateArguments& accepted = check.arguments;
    const char* refusal = check_cutoff(argv[1], accepted.cutoff);
    if (refusal == nullptr)
        refusal = check_taps(argv[2], accepted.taps);
    if (refusal == nullptr)
        refusal = check_error_limit(argv[3], accepted.error_limit);
    if (refusal != nullptr)
        return refuse(refusal);
    return check;
}

}  // namespace veltrim
