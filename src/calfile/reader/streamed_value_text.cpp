/*
 * Reads a number the way strtod would from text that arrives in pieces, without storing the text.
 * Each character drives a state machine that keeps a bounded run of digits, the place of the
 * point, the written exponent and, for a NaN, its payload. From these a short equivalent text is
 * rebuilt and converted. The rebuilding leaves the scan's state alone, so it can be repeated, but
 * it overwrites the text of the previous time.
 */
#include "calfile/reader/streamed_value_text.hpp"

#include "calfile/input/white_space.hpp"
#include "calfile/reader/value_text.hpp"

namespace veltrim {
namespace {

// Exponent digits past this many tens change nothing: the bound of the
// reduced text is far below it.
constexpr std::int64_t most_written_exponent = 1'000'000'000'000'000;

bool is_decimal(char c)
{
    return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit, or 16 for any other character.
unsigned hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A') + 10;
    return 16;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The characters strtod takes in a NaN's parenthesised sequence.
bool is_payload_character(char c)
{
    return is_decimal(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

constexpr char infinity_word[] = "infinity";
constexpr char nan_word[] = "nan";

}  // namespace

// Pieces may be cut anywhere, even inside a word or an exponent, because all progress is held in
// members. Nothing after the end of the number is looked at.
void StreamedValueText::add(const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && state_ != State::ended; ++i)
        take(bytes[i]);
}

void StreamedValueText::end_number()
{
    state_ = State::ended;
}

// Keeps the number as 0.DIGITS times a power, with point_exponent_ as that power. "12.5" gives
// digits 125 and exponent 2; "0.05" gives digit 5 and exponent -1. The weight is 4 for a
// hexadecimal digit, since a p exponent counts bits.
void StreamedValueText::take_digit(unsigned digit, bool in_fraction, std::int64_t weight)
{
    any_digit_ = true;
    if (!significant_ && digit == 0) {
        // A leading zero moves the point only behind it.
        if (in_fraction)
            point_exponent_ -= weight;
        return;
    }
    significant_ = true;
    if (!in_fraction)
        point_exponent_ += weight;
    // Digits beyond the room are dropped, though integer ones have already moved the point. A
    // nonzero one among them is remembered, so that the shortened text does not pass for an exact
    // value.
    const std::size_t room = hexadecimal_ ? kept_hex_digits : kept_digits;
    if (digit_count_ < room)
        digits_[digit_count_++] = "0123456789abcdef"[digit];
    else
        sticky_ = sticky_ || digit != 0;
}

void StreamedValueText::take_payload(char c)
{
    if (c == ')') {
        // "0x" and nothing more: strtoull reads the 0 and stops at the x.
        if (payload_base_ == 0 && payload_length_ == 2)
            payload_stopped_ = true;
        payload_closed_ = true;
        end_number();
        return;
    }
    if (!is_payload_character(c)) {
        // The sequence has no ')': strtod reads "nan" alone.
        end_number();
        return;
    }
    const std::size_t at = payload_length_++;
    if (payload_stopped_)
        return;
    // strtoull with base 0: "0x" and a hexadecimal digit begin base 16, a
    // leading 0 base 8, anything else base 10.
    if (at == 0) {
        // Base 0 means undecided: after a leading 0 the next characters choose between 8 and 16.
        payload_base_ = c == '0' ? 0 : 10;
        if (c != '0' && !is_decimal(c))
            payload_stopped_ = true;
        else if (c != '0')
            payload_[payload_digits_++] = c;
        return;
    }
    if (payload_base_ == 0) {
        if (at == 1 && (c == 'x' || c == 'X'))
            return;  // base 16 or the 0 alone: the next character tells
        if (at == 2 && hex_value(c) < 16)
            payload_base_ = 16;
        else if (at == 2)
            payload_stopped_ = true;  // "0x" and no digit: strtoull stops at the x
        else
            payload_base_ = 8;
        if (payload_stopped_)
            return;
    }
    const unsigned digit = hex_value(c);
    // hex_value gives 16 for a character that is no digit, so this one test stops at those and at
    // digits too large for the base, such as 9 in base 8.
    if (digit >= payload_base_) {
        payload_stopped_ = true;
        return;
    }
    // Leading zeros use up none of the kept digits; reduced() writes the base's prefix itself.
    if (payload_digits_ == 0 && digit == 0)
        return;
    if (payload_digits_ < kept_payload_digits)
        payload_[payload_digits_++] = c;
}

void StreamedValueText::take(char c)
{
    switch (state_) {
    case State::start:
        // strtod skips leading white space; no value text of a token holds
        // any, but a text taken on its own may.
        if (is_white_space(c))
            return;
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            state_ = State::signed_start;
            return;
        }
        [[fallthrough]];
    case State::signed_start:
        if (c == '0') {
            // This zero may begin "0x", so it is not taken as a digit yet, but it already makes a
            // number: "0" and "0x" alone both give 0.
            any_digit_ = true;
            state_ = State::first_zero;
        } else if (is_decimal(c)) {
            state_ = State::integer;
            take_digit(static_cast<unsigned>(c - '0'), false, 1);
        } else if (c == '.') {
            state_ = State::fraction;
        } else if (lower(c) == 'i' || lower(c) == 'n') {
            word_is_nan_ = lower(c) == 'n';
            word_length_ = 1;
            state_ = State::word;
        } else {
            end_number();
        }
        return;
    case State::first_zero:
        if (c == 'x' || c == 'X') {
            hexadecimal_ = true;
            state_ = State::hex_start;
            return;
        }
        state_ = State::integer;
        // The character after the zero is taken again as part of a decimal number, so the point of
        // "0.5" leads on to the fraction. The state has changed, so this recurses just once.
        take(c);
        return;
    case State::integer:
        if (is_decimal(c))
            take_digit(static_cast<unsigned>(c - '0'), false, 1);
        else if (c == '.')
            state_ = State::fraction;
        else if (c == 'e' || c == 'E')
            state_ = State::exponent_mark;
        else
            end_number();
        return;
    case State::fraction:
        if (is_decimal(c))
            take_digit(static_cast<unsigned>(c - '0'), true, 1);
        else if ((c == 'e' || c == 'E') && any_digit_)
            state_ = State::exponent_mark;
        else
            end_number();
        return;
    case State::exponent_mark:
        if (c == '+' || c == '-') {
            exponent_negative_ = c == '-';
            state_ = State::exponent_sign;
            return;
        }
        [[fallthrough]];
    case State::exponent_sign:
    case State::exponent:
        if (!is_decimal(c)) {
            end_number();
            return;
        }
        // Until a digit arrives the exponent does not count: "1e" and "1e+" are both read as 1.
        exponent_written_ = true;
        state_ = State::exponent;
        // The last step starts below 10^15, so the result stays below 10^16 and cannot overflow.
        if (written_exponent_ < most_written_exponent)
            written_exponent_ = written_exponent_ * 10 + (c - '0');
        return;
    case State::hex_start:
    case State::hex_point:
    case State::hex_integer:
    case State::hex_fraction: {
        // Here e is a digit, so only p starts an exponent, and only after a digit.
        const unsigned digit = hex_value(c);
        const bool in_fraction = state_ == State::hex_point || state_ == State::hex_fraction;
        if (digit < 16) {
            any_hex_digit_ = true;
            state_ = in_fraction ? State::hex_fraction : State::hex_integer;
            take_digit(digit, in_fraction, 4);
        } else if (c == '.' && (state_ == State::hex_start || state_ == State::hex_integer)) {
            state_ = State::hex_point;
        } else if ((c == 'p' || c == 'P') && any_hex_digit_) {
            state_ = State::exponent_mark;
        } else {
            end_number();
        }
        return;
    }
    case State::word: {
        const char* const word = word_is_nan_ ? nan_word : infinity_word;
        const std::size_t length = word_is_nan_ ? sizeof nan_word - 1 : sizeof infinity_word - 1;
        // A complete "nan" waits for one more character, as a parenthesis would open a payload;
        // "infinity" ends at its last letter below.
        if (word_length_ == length) {
            if (word_is_nan_ && c == '(')
                state_ = State::payload;
            else
                end_number();
            return;
        }
        if (lower(c) != word[word_length_]) {
            end_number();
            return;
        }
        ++word_length_;
        if (!word_is_nan_ && word_length_ == length)
            end_number();
        return;
    }
    case State::payload:
        take_payload(c);
        return;
    case State::ended:
        return;
    }
}

void StreamedValueText::put(char c)
{
    // What does not fit in text_ is dropped, never written past its end.
    if (text_length_ < text_.size())
        text_[text_length_++] = c;
}

void StreamedValueText::put_text(std::string_view text)
{
    for (const char c : text)
        put(c);
}

void StreamedValueText::put_number(std::int64_t number)
{
    if (number < 0) {
        put('-');
        // The exponent was clamped to the same bound on both sides, so its negation cannot
        // overflow.
        number = -number;
    }
    char reversed[24];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0)
        put(reversed[--count]);
}

std::string_view StreamedValueText::reduced()
{
    text_length_ = 0;
    // A word starts only where no digit has been read, so this branch and the digits below exclude
    // each other.
    if (word_length_ > 0) {
        // Only what strtod itself reads of a word: 3 letters or all 8.
        const bool whole = word_is_nan_ ? word_length_ == 3 : word_length_ >= 3;
        if (!whole)
            return {};
        if (negative_)
            put('-');
        if (!word_is_nan_) {
            put_text(std::string_view(infinity_word, word_length_ == 8 ? 8 : 3));
            return {text_.data(), text_length_};
        }
        put_text(nan_word);
        // Without its closing parenthesis the payload is left out and the text is "nan" alone.
        if (payload_closed_) {
            put('(');
            // A payload that is no whole number is written as an underscore, which is no number
            // either.
            if (payload_stopped_)
                put('_');
            else if (payload_base_ == 16)
                put_text("0x0");
            else if (payload_base_ == 0 || payload_base_ == 8)
                put('0');
            put_text(std::string_view(payload_.data(), payload_stopped_ ? 0 : payload_digits_));
            put(')');
        }
        return {text_.data(), text_length_};
    }
    if (!any_digit_)
        return {};
    if (negative_)
        put('-');
    // Zero stays zero under any exponent, so the exponent is left out; the sign is kept, and
    // "-0.00e5" becomes "-0".
    if (!significant_) {
        put('0');
        return {text_.data(), text_length_};
    }
    put_text(hexadecimal_ ? "0x0." : "0.");
    put_text(std::string_view(digits_.data(), digit_count_));
    // The extra 1 stands for the dropped digits and puts the text just above the kept ones, so a
    // halfway case is not mistaken for a tie.
    if (sticky_)
        put('1');
    // The point's place and the written exponent add up: "-12.5e3" has 2 and 3 and becomes
    // "-0.125e5". The sum is clamped to keep the text short.
    std::int64_t exponent = point_exponent_;
    if (exponent_written_)
        exponent += exponent_negative_ ? -written_exponent_ : written_exponent_;
    if (exponent > exponent_bound)
        exponent = exponent_bound;
    if (exponent < -exponent_bound)
        exponent = -exponent_bound;
    put(hexadecimal_ ? 'p' : 'e');
    put_number(exponent);
    return {text_.data(), text_length_};
}

float StreamedValueText::value()
{
    // The text is always in text_, empty or not: never a null pointer.
    const std::size_t length = reduced().size();
    return value_text_to_float(text_.data(), length);
}

}  // namespace veltrim
