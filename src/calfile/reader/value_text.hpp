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

// The short form almost every calibration value is written in, read from
// `text` up to `limit` at most: an optional sign, at most 19 digits in all
// with an optional point, no exponent.  `stop` is set to the byte after the
// last one read.  True, with `value` set, when the number ends there (at
// `limit`, or at a byte that could not continue a longer form); the value
// is then what value_text_to_float gives for the bytes from `text` to
// `stop`, and for any text that begins with them and goes on with that
// byte.  False leaves the text to value_text_to_float.
bool short_decimal_to_float(const char* text, const char* limit, const char*& stop, float& value);

}  // namespace veltrim
