#pragma once

// The update file as it must come out, worked out the plain way: fgets-style
// chunks of at most 127 bytes (without fgets's trouble with NUL bytes), each
// one that mentions "power_delta" replaced by the element for the next value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/float_series.hpp"
#include "fuzz/fuzz_files.hpp"

namespace veltrim::fuzz {

struct PlainCopy {
    std::string copy;     // the whole copy when `enough`
    bool enough = true;   // every mention found a value
};

// The element line as printf writes it; a not-a-number without its sign,
// which the tool never writes.
inline std::string element_line(float value)
{
    if (std::isnan(value))
        value = std::fabs(value);
    char line[128];
    const int length = std::snprintf(line, sizeof line, " <power_delta>%-2.2f</power_delta>\n",
                                     static_cast<double>(value));
    require(length > 0 && length < 128, "an element line does not fit its buffer");
    return std::string(line, static_cast<std::size_t>(length));
}

inline PlainCopy plain_copy(std::string_view bytes, std::size_t start, const FloatSeries& values)
{
    PlainCopy result;
    std::size_t next = start;
    while (!bytes.empty()) {
        std::size_t length = 0;
        while (length < bytes.size() && length < 127) {
            ++length;
            if (bytes[length - 1] == '\n')
                break;
        }
        const std::string_view chunk = bytes.substr(0, length);
        bytes.remove_prefix(length);
        if (chunk.find("power_delta") == std::string_view::npos) {
            result.copy.append(chunk);
        } else if (next < values.size()) {
            result.copy += element_line(values[next++]);
        } else {
            result.enough = false;
            return result;
        }
    }
    return result;
}

}  // namespace veltrim::fuzz
