#pragma once

// The calibration file's reader: the conversion of a value text that
// arrives in pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrim {

// The value of a value text of any length, taken in pieces and held in a
// few hundred bytes: the float that strtod(3) followed by narrowing gives
// for the whole text, as value_text_to_float gives it for a text at hand.
//
// The text is cut down, as it comes, to a short one that strtod reads as
// the same double:
//
//   decimal      the first significant digits that can decide the rounding
//                (kept_digits, more than the 768 a halfway point between
//                two doubles can have), then a 1 for any nonzero digit
//                dropped after them; leading zeros go, and the exponent
//                takes the place of the point and of the dropped integer
//                digits: "0.<digits>[1]e<exponent>".
//   hexadecimal  the same in hexadecimal digits, kept_hex_digits of them,
//                the exponent in binary: "0x0.<digits>[1]p<exponent>".
//   inf, nan     the text as it is; a NaN's payload as strtoull would read
//                it, with its digits cut down as above and any character
//                that ends strtoull's number before the ')' kept as '_'.
//
// White space in front of the text is skipped, as strtod skips it.  An
// exponent outside ±exponent_bound gives infinity or zero with any
// digits kept, so it is cut there.  Once the number has ended, further
// bytes change nothing and are passed over.
class StreamedValueText {
public:
    static constexpr std::size_t kept_digits = 800;
    static constexpr std::size_t kept_hex_digits = 24;
    static constexpr std::int64_t exponent_bound = 100000;

    // Takes the next `count` bytes of the text.
    void add(const char* bytes, std::size_t count);

    // True once no byte added from now on can change the value.
    [[nodiscard]] bool finished() const { return state_ == State::ended; }

    // The short text that strtod reads as it would read all the bytes added.
    [[nodiscard]] std::string_view reduced();

    // The value of all the bytes added.
    [[nodiscard]] float value();

    // Forgets everything added: a new text begins.
    void clear() { *this = StreamedValueText(); }

private:
    enum class State : unsigned char {
        start,          // nothing yet
        signed_start,   // after the sign
        first_zero,     // a leading 0, which may begin "0x"
        integer,        // decimal digits before a point
        fraction,       // decimal digits after the point
        exponent_mark,  // after 'e', a sign or digit to come
        exponent_sign,  // after 'e' and a sign, a digit to come
        exponent,       // the exponent's digits
        hex_start,      // after "0x", a hexadecimal digit or point to come
        hex_point,      // after "0x.", a hexadecimal digit to come
        hex_integer,
        hex_fraction,
        word,           // the letters of "inf", "infinity" or "nan"
        payload,        // inside "nan(", up to ')'
        ended,
    };

    void take(char c);
    void take_digit(unsigned digit, bool in_fraction, std::int64_t weight);
    void take_payload(char c);
    void end_number();
    void put(char c);
    void put_text(std::string_view text);
    void put_number(std::int64_t number);

    State state_ = State::start;
    bool negative_ = false;
    bool hexadecimal_ = false;
    bool any_digit_ = false;     // a mantissa digit, zero or not
    bool sticky_ = false;        // a nonzero digit was dropped
    std::size_t digit_count_ = 0;
    // The exponent of the place just before the first significant digit,
    // in tens (hexadecimal: in twos), and the written exponent.
    std::int64_t point_exponent_ = 0;
    std::int64_t written_exponent_ = 0;
    bool exponent_negative_ = false;
    bool exponent_written_ = false;  // at least one exponent digit came
    bool any_hex_digit_ = false;     // a digit after "0x", zero or not
    bool significant_ = false;       // a nonzero mantissa digit came
    // The letters of "infinity" or "nan" read so far.
    std::size_t word_length_ = 0;
    bool word_is_nan_ = false;
    // A NaN's payload: its base, once known (0 while its first characters
    // may still make it octal or hexadecimal), whether strtoull would stop
    // before the ')', and its significant digits.
    unsigned payload_base_ = 0;
    std::size_t payload_length_ = 0;
    bool payload_stopped_ = false;
    bool payload_closed_ = false;
    std::size_t payload_digits_ = 0;
    std::array<char, kept_digits> digits_{};
    // More digits than strtoull can take in any base: the rest overflow it
    // all the same.
    static constexpr std::size_t kept_payload_digits = 70;
    std::array<char, kept_payload_digits> payload_{};
    // The reduced text, made by reduced().
    std::array<char, kept_digits + 64> text_{};
    std::size_t text_length_ = 0;
};

}  // namespace veltrim
