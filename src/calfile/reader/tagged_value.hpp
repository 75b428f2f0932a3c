#pragma once

// The calibration file's reader: where in a token its value text lies.

#include <cstddef>
#include <string_view>

#include "calfile/reader/value_text.hpp"

namespace veltrim {

// The value of a token whose first closing tag starts `head.size()` bytes
// into it, `head` being the bytes in front of that tag.  The value text
// starts after the length of "<power_delta>"; the opening tag itself is
// never looked at.  A tag that starts before that offset leaves the value
// text inside the tag itself, where no number can start: it gives 0.
inline float value_in_front_of_tag(std::string_view head)
{
    constexpr std::size_t value_offset = 13;
    if (head.size() < value_offset)
        return 0.0F;
    return value_text_to_float(head.data() + value_offset, head.size() - value_offset);
}

}  // namespace veltrim
