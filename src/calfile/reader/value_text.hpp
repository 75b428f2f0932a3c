#pragma once

// The calibration file's reader: a value text to the float it stands for.

#include <cstddef>

namespace veltrim {

// How value_text_to_float arrived at its result.
enum class ConversionRoute {
    exact,       // a short plain decimal: one correctly rounded multiply or divide
    from_chars,  // a longer plain decimal, through std::from_chars
    strtod,      // everything else, through strtod itself
};

// The float that strtod(3) in the C locale, followed by narrowing the double
// to float, gives for the `length` bytes at `text`: the longest leading part
// that forms a number counts, anything after it is ignored, and text that
// does not begin with a number gives 0.  A NUL byte ends the text as it ends
// strtod's.  `text` needs no terminating zero.  When `route` is given, the way
// the result was found is stored there.
float value_text_to_float(const char* text, std::size_t length, ConversionRoute* route = nullptr);

}  // namespace veltrim
