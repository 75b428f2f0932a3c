/*
 * Reads a table line by line and turns what the reader and the writer would do with each line into
 * findings. next() hands out the findings of the current line and, when they are used up, calls
 * read_line() and look_at_line() until a line yields some or the input ends. Plain element lines
 * and lines without a mention are passed over early; on the others the tags are followed first,
 * then the tokens, then the line as a whole. The line number and the still open element carry over
 * from line to line, so lines must be looked at in file order.
 */
#include "inspect/findings/line_findings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calfile/input/white_space.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "calfile/reader/tagged_value.hpp"

namespace veltrim::inspect {
namespace {

constexpr std::size_t buffer_bytes = std::size_t{64} * 1024;
// Where a token's value text begins: the length of "<power_delta>".
constexpr std::size_t value_offset = 13;
constexpr std::string_view opening_tag = "<power_delta>";
constexpr std::string_view name = power_delta_name;

bool is_indentation(char c)
{
    return c == ' ' || c == '\t';
}

// The length of the number strtod(3) finds at the start of `text`, which
// ends at its first NUL as strtod's text would.
std::size_t number_length(std::string_view text)
{
    // strtod needs a terminated string, which a view into a line is not, hence the copy. Without a
    // NUL, find gives npos and the whole text is copied.
    const std::string copy(text.substr(0, text.find('\0')));
    char* end = nullptr;
    (void)std::strtod(copy.c_str(), &end);
    // Where strtod converts nothing it leaves end at the start, so the length is 0.
    return static_cast<std::size_t>(end - copy.c_str());
}

// True when `body`, the line without its newline, holds more than the
// first element on it, its indentation and white space after it: what the
// replacement of the line loses.  The element runs from its opening tag (or,
// without one, the start of the token that holds the closing tag) to the end
// of its closing tag.
bool holds_more_than_element(std::string_view body)
{
    // The body must hold a closing tag; look_at_line() calls this only after counting a token that
    // has one.
    const std::size_t closing = body.find(closing_tag);
    // The opening tag is sought without its '>', so that one with attributes is found too.
    // Searching backwards from the closing tag takes the nearest one before it.
    std::size_t start = body.rfind(opening_tag.substr(0, opening_tag.size() - 1), closing);
    if (start == std::string_view::npos) {
        start = closing;
        while (start > 0 && !is_white_space(body[start - 1]))
            --start;
    }
    const std::string_view before = body.substr(0, start);
    const std::string_view after = body.substr(closing + closing_tag.size());
    // Only spaces and tabs may stand before the element, while other white space may follow it.
    return !std::all_of(before.begin(), before.end(), is_indentation) ||
           !std::all_of(after.begin(), after.end(), is_white_space);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool is_plain_element_line(std::string_view line)
{
    // A last line that lacks its newline is not plain either, and so gets the closer look.
    if (line.size() >= line_buffer_size || line.empty() || line.back() != '\n')
        return false;
    line.remove_suffix(1);
    while (!line.empty() && is_indentation(line.front()))
        line.remove_prefix(1);
    // The length test comes first so that the two tags cannot overlap and the subtraction below
    // cannot wrap.
    if (line.size() < opening_tag.size() + closing_tag.size() ||
        line.substr(0, opening_tag.size()) != opening_tag ||
        line.substr(line.size() - closing_tag.size()) != closing_tag)
        return false;
    std::string_view number =
        line.substr(opening_tag.size(), line.size() - opening_tag.size() - closing_tag.size());
    if (!number.empty() && (number.front() == '-' || number.front() == '+'))
        number.remove_prefix(1);
    // At most 30 digits: a value far inside the float range.
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : number) {
        if (is_digit(c))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    // "-1.5" passes with two digits and one point once its sign is gone; "." fails for want of a
    // digit, and "1e5" has already failed at the 'e'.
    return digits > 0 && digits <= 30 && points <= 1;
}

TokenReading read_token(std::string_view token)
{
    TokenReading reading;
    const std::size_t tag = token.find(closing_tag);
    if (tag == std::string_view::npos)
        return reading;
    reading.holds_value = true;
    reading.glued = token.find(closing_tag, tag + closing_tag.size()) != std::string_view::npos;
    // The value comes from the reader's own function, while the sizes are worked out here to
    // explain it.
    reading.value = value_in_front_of_tag(token.substr(0, tag));
    if (tag < value_offset) {
        // The value text starts inside the tag itself: no number there.
        reading.text_size = token.size() > value_offset ? token.size() - value_offset : 0;
        // For "0.5</power_delta>" the tag is at 3 and the token has 17 bytes: text_size is 4 and
        // number_size stays 0, which is told as no_number.
        return reading;
    }
    // In "<power_delta>0.5abc</power_delta>" the tag is at 19, so the text is the 6 bytes "0.5abc"
    // and the number its first 3.
    const std::string_view text = token.substr(value_offset, tag - value_offset);
    reading.text_size = text.size();
    reading.number_size = number_length(text);
    return reading;
}

LineFindings::LineFindings(int fd) : input_(fd), buffer_(buffer_bytes) {}

bool LineFindings::read_line()
{
    line_.clear();
    // The usual case: the whole line lies in the buffer and is looked at
    // there.
    if (position_ < filled_) {
        const char* const from = buffer_.data() + position_;
        if (const void* newline = std::memchr(from, '\n', filled_ - position_)) {
            const auto take =
                static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
            // The view points into buffer_ and holds only until a later read_line() refills it.
            line_view_ = {from, take};
            position_ += take;
            return true;
        }
    }
    // Here the line runs past the bytes in the buffer, or the buffer is used up: pieces are
    // gathered in line_ until a newline turns up.
    for (;;) {
        if (position_ == filled_) {
            position_ = 0;
            filled_ = input_.read(buffer_.data(), buffer_.size());
            // No more input: a last line without a newline is still given once, and the call after
            // it finds line_ empty and returns false.
            if (filled_ == 0) {
                line_view_ = line_;
                return !line_.empty();
            }
        }
        const char* const from = buffer_.data() + position_;
        const std::size_t left = filled_ - position_;
        const void* newline = std::memchr(from, '\n', left);
        const std::size_t take =
            newline == nullptr ? left
                               : static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
        line_.append(from, take);
        position_ += take;
        line_view_ = line_;
        if (newline != nullptr)
            return true;
    }
}

void LineFindings::add(FindingKind kind, std::string text)
{
    found_.push_back({kind, line_number_, std::move(text)});
}

void LineFindings::look_at_token(std::string_view token)
{
    const TokenReading reading = read_token(token);
    if (!reading.holds_value)
        return;
    // Tested before the sizes are compared, so that a text with no number, even an empty one, is
    // told as no_number and not as ignored text.
    if (reading.number_size == 0) {
        add(FindingKind::no_number,
            "the value text does not begin with a number: veltrim reads 0");
    } else if (reading.number_size < reading.text_size) {
        add(FindingKind::ignored_text,
            "text follows the number inside the element: veltrim reads the number and ignores "
            "the " + std::to_string(reading.text_size - reading.number_size) + " bytes after it");
    }
    if (reading.glued) {
        add(FindingKind::glued_elements,
            "elements are written together without white space between them: veltrim reads "
            "the first value only");
    }
    // Independent of the tests above: a token can be both glued and not finite.
    if (!std::isfinite(reading.value)) {
        add(FindingKind::not_finite,
            "the value reads as " + std::string(std::isnan(reading.value) ? "not a number" : "infinite") +
                ": the error summation and the smoothed values around it become infinite or "
                "not a number");
    }
}

void LineFindings::look_at_line()
{
    ++line_number_;
    // next() comes here only when all of found_ has been given out, so clearing it loses nothing.
    found_.clear();
    given_ = 0;
    const std::string_view line = line_view_;
    // A plain element line, most lines of a table, has no finding; a line
    // that does not mention power_delta holds no tag of an element.
    if (open_since_ == 0 && is_plain_element_line(line))
        return;
    // A line without a mention leaves open_since_ as it is, so an element may stay open across
    // such lines.
    const bool mentions = mentions_power_delta(line.data(), line.size());
    if (!mentions)
        return;
    ++other_mentions_;
    std::string_view body = line;
    if (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);

    // Where the elements begin and end, for those whose tags stand on
    // different lines.
    std::uint64_t split_from = 0;
    for (std::size_t at = body.find(name); at != std::string_view::npos;
         at = body.find(name, at + name.size())) {
        const std::size_t after = at + name.size();
        const bool closing = at >= 2 && body.substr(at - 2, 2) == "</" &&
                             after < body.size() && body[after] == '>';
        if (closing) {
            if (open_since_ != 0 && open_since_ != line_number_)
                split_from = open_since_;
            open_since_ = 0;
            continue;
        }
        // The character after the name is checked so that a longer name that merely starts with
        // power_delta does not open an element.
        const bool opening = at >= 1 && body[at - 1] == '<' &&
                             (after == body.size() || body[after] == '>' || body[after] == '/' ||
                              is_white_space(body[after]));
        if (!opening)
            continue;
        const std::size_t end = body.find('>', after);
        // A self-closing tag leaves nothing open. If the '>' is not on this line, the element
        // counts as open.
        const bool self_closing = end != std::string_view::npos && body[end - 1] == '/';
        if (!self_closing)
            open_since_ = line_number_;
    }

    std::size_t values = 0;
    std::size_t from = 0;
    while (from < body.size()) {
        while (from < body.size() && is_white_space(body[from]))
            ++from;
        std::size_t to = from;
        while (to < body.size() && !is_white_space(body[to]))
            ++to;
        if (to > from) {
            const std::string_view token = body.substr(from, to - from);
            // Counts tokens, not tags: two elements glued together are one value here, as they are
            // for the reader.
            if (token.find(closing_tag) != std::string_view::npos)
                ++values;
            look_at_token(token);
        }
        from = to;
    }

    // The writer's limit counts the newline: a line of 127 bytes is one chunk, one of 128 is not.
    // The findings about a whole-line replacement apply to one chunk only.
    const bool one_chunk = line.size() < line_buffer_size;
    if (split_from != 0) {
        add(FindingKind::split_element,
            "the element that begins on line " + std::to_string(split_from) +
                " ends here: veltrim reads at most one value for it, and the update replaces "
                "each of its lines that mentions power_delta");
    }
    if (mentions && one_chunk && values > 1) {
        add(FindingKind::several_elements,
            std::to_string(values) +
                " elements on one line: veltrim reads each, but the update replaces the line "
                "once, with one value");
    }
    if (mentions && one_chunk && values == 0) {
        add(FindingKind::mention_without_value,
            "power_delta is mentioned without a closing tag in a token: veltrim reads nothing "
            "here, but the update replaces the line and takes a value for it");
    }
    if (mentions && !one_chunk) {
        add(FindingKind::long_line,
            "the line is " + std::to_string(line.size()) +
                " bytes long with its newline, more than 127: the update sees it in pieces; "
                "a piece that mentions power_delta is replaced, the rest follows on a line of "
                "its own, and a mention split between two pieces is not replaced");
    }
    if (mentions && one_chunk && values > 0) {
        // At most one dropped_text for a line: the carriage return is told only where nothing else
        // is lost.
        if (holds_more_than_element(body)) {
            add(FindingKind::dropped_text,
                "the line holds more than its element and indentation: the update replaces it "
                "with the element alone and loses the rest");
        } else if (!body.empty() && body.back() == '\r') {
            add(FindingKind::dropped_text,
                "the line ends in a carriage return: the update ends it in a newline alone");
        }
    }
    // Puts the findings of a line in the order of the kinds, whatever order they were added in: a
    // not_finite from a token moves behind a split_element. Being stable, the sort keeps findings
    // of one kind in token order.
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Finding& a, const Finding& b) { return a.kind < b.kind; });
}

bool LineFindings::next(Finding& finding)
{
    // A loop, since many lines leave found_ empty.
    while (given_ == found_.size()) {
        if (!read_line())
            return false;
        look_at_line();
    }
    finding = std::move(found_[given_++]);
    return true;
}

}  // namespace veltrim::inspect
