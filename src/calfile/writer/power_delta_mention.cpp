#include "calfile/writer/power_delta_mention.hpp"

#include <cstdint>
#include <cstring>

namespace veltrim {
namespace {

// True when any of the eight bytes of `word` may be an underscore; never
// false when one is.
bool may_hold_underscore(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const std::uint64_t zero_where_underscore = word ^ (ones * '_');
    return ((zero_where_underscore - ones) & ~zero_where_underscore & highs) != 0;
}

}  // namespace

bool mentions_power_delta(const char* chunk, std::size_t length)
{
    // The underscore is rare in a calibration file and sits at a fixed place
    // in the name, so each one found is checked in place.  Chunks are short:
    // eight bytes at a time beats a call of memchr.
    constexpr std::size_t name_length = sizeof power_delta_name - 1;
    constexpr std::size_t underscore_at = 5;
    if (length < name_length)
        return false;
    const char* const last_underscore = chunk + (length - name_length) + underscore_at;
    const auto name_around = [](const char* underscore) {
        return std::memcmp(underscore - underscore_at, power_delta_name, name_length) == 0;
    };
    const char* p = chunk + underscore_at;
    for (; last_underscore - p >= 8; p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if (!may_hold_underscore(word))
            continue;
        for (int i = 0; i < 8; ++i) {
            if (p[i] == '_' && name_around(p + i))
                return true;
        }
    }
    for (; p <= last_underscore; ++p) {
        if (*p == '_' && name_around(p))
            return true;
    }
    return false;
}

}  // namespace veltrim
