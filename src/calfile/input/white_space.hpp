#pragma once

// The calibration file's input: the white space every scanner of it
// splits on.

#include <array>

namespace veltrim {

// The C locale's white space; the tool never sets a locale.
inline constexpr std::array<bool, 256> white_space_table = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

inline bool is_white_space(char c)
{
    return white_space_table[static_cast<unsigned char>(c)];
}

}  // namespace veltrim
