#pragma once

// The calibration file's reader: the token scan that finds the values.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "calfile/input/byte_input.hpp"
#include "calfile/reader/streamed_value_text.hpp"

namespace veltrim {

// The closing tag that marks a token as holding a value.
inline constexpr std::string_view closing_tag = "</power_delta>";

// The whitespace-separated tokens of a file that hold `closing_tag`, each
// seen once.  A token is a maximal run of bytes other than space, tab,
// newline, vertical tab, form feed and carriage return; every other byte
// counts, NUL included, and a token may be of any length.
//
// Rather than cut every token out, the scan looks for the tag and then finds
// the edges of the token around it, so the bytes between tags are passed
// over quickly.  The file streams through one buffer that never grows: a
// token longer than half of it streams through it too, its value text taken
// in pieces by a StreamedValueText, so that only what may still begin the
// tag is kept of it.  A token of any length takes no more memory than a
// short one.
class TaggedTokens {
public:
    static constexpr std::size_t default_capacity = std::size_t{256} * 1024;
    // Room for a tag and a few bytes around it; smaller capacities are
    // raised to it.
    static constexpr std::size_t least_capacity = 64;

    explicit TaggedTokens(ByteInput& file, std::size_t capacity = default_capacity);

    // Scans through the `capacity` bytes at `buffer`, which the caller owns:
    // a token too long for them ends the scan, and overflowed() tells.  With `inside_token`, the first bytes of the input
    // continue a token that is not to be looked at.  Allocates nothing.
    TaggedTokens(ByteInput& file, char* buffer, std::size_t capacity, bool inside_token);

    // A scan that starts inside a token, with a buffer of its own.
    TaggedTokens(ByteInput& file, std::size_t capacity, bool inside_token);
    TaggedTokens(const TaggedTokens&) = delete;
    TaggedTokens& operator=(const TaggedTokens&) = delete;

    // Finds the next token that holds the tag and stores in `value` what
    // its value text gives (see value_in_front_of_tag).  False at the end
    // of the input.
    [[nodiscard]] bool next(float& value);

    // True when the scan ended on a token too long for a buffer the caller
    // owns, which only streams short tokens; the input was not scanned to
    // its end then.
    [[nodiscard]] bool overflowed() const { return overflowed_; }

    // How many of the bytes read from the input so far follow the closing
    // tag of the last value found: with a count of the bytes read, where in
    // the file that tag ends.  Only looked at by tools that tell where each
    // value stands; the scan itself never needs it.
    [[nodiscard]] std::size_t unread() const { return filled_ - position_; }

private:
    // Keeps the token still being read, moved to the front, and reads more
    // after it.  False at the end of the input.
    [[nodiscard]] bool read_more();
    // The next value where, from the end of the last tag, it stands as
    // calibration tables write their values: white space, then the element
    // alone in its token.  False, with nothing moved, where it does not, or
    // where the buffer holds only part of it.
    [[nodiscard]] bool next_on_its_line(float& value);
    [[nodiscard]] std::size_t find_tag(std::size_t from) const;
    [[nodiscard]] std::size_t token_start(std::size_t from, std::size_t to) const;
    // The first white space in [from, to), or `none`.
    [[nodiscard]] std::size_t first_white_space(std::size_t from, std::size_t to) const;
    // Takes the bytes of the streamed token in [from, to) that belong to its
    // value text.
    void add_value_bytes(std::size_t from, std::size_t to);
    // Gives the first `count` bytes of the streamed token to its value text
    // and moves the rest to the front.
    void drop_streamed(std::size_t count);
    // While streaming: looks at what has been read of the token.  Returns
    // true with `value` set when its tag came, and false when more is to be
    // read (`streaming_` cleared when the token ended without a tag).
    [[nodiscard]] bool stream_token(float& value);

    ByteInput& file_;
    std::vector<char> owned_;
    char* data_;
    std::size_t capacity_;
    bool streams_long_tokens_;
    bool overflowed_ = false;
    std::size_t filled_ = 0;
    // Everything before it is done with; unless skipping_, no token that
    // started before it is still unread.
    std::size_t position_ = 0;
    // No tag starts in [position_, search_).
    std::size_t search_ = 0;
    // The bytes at position_ continue a token that has been taken already.
    bool skipping_ = false;
    // The bytes from 0 continue a token too long for the buffer, of which
    // streamed_ bytes went before; none of them up to scanned_ is white
    // space.
    bool streaming_ = false;
    std::uint64_t streamed_ = 0;
    std::size_t scanned_ = 0;
    StreamedValueText value_text_;
};

}  // namespace veltrim
