#include "calfile/power_delta_line.hpp"

#include <cstdio>
#include <string_view>

namespace veltrim {

bool mentions_power_delta(const char* chunk, std::size_t length)
{
    return std::string_view(chunk, length).find(power_delta_name) != std::string_view::npos;
}

std::size_t format_power_delta_line(float value, char (&line)[line_buffer_size])
{
    // The widest text, that of the most negative finite float, is 72 bytes,
    // so the buffer always holds it.
    const int length = std::snprintf(line, sizeof line,
                                     " <power_delta>%-2.2f</power_delta>\n",
                                     static_cast<double>(value));
    return static_cast<std::size_t>(length);
}

}  // namespace veltrim
