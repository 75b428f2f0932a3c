#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "calfile/byte_input.hpp"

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
// over quickly.  The file streams through one buffer, which grows only to
// hold a single token longer than itself.
class TaggedTokens {
public:
    static constexpr std::size_t default_capacity = std::size_t{256} * 1024;

    explicit TaggedTokens(ByteInput& file, std::size_t capacity = default_capacity);

    // Scans through the `capacity` bytes at `buffer`, which the caller owns,
    // and never grows: a token too long for them ends the scan, and
    // overflowed() tells.  With `inside_token`, the first bytes of the input
    // continue a token that is not to be looked at.  Allocates nothing.
    TaggedTokens(ByteInput& file, char* buffer, std::size_t capacity, bool inside_token);

    // A scan that starts inside a token, with a buffer of its own.
    TaggedTokens(ByteInput& file, std::size_t capacity, bool inside_token);
    TaggedTokens(const TaggedTokens&) = delete;
    TaggedTokens& operator=(const TaggedTokens&) = delete;

    // Finds the next token that holds the tag and stores in `head` its bytes
    // from its start up to, not including, the first tag in it.  False at
    // the end of the input.  `head` stays valid until the next call.
    [[nodiscard]] bool next(std::string_view& head);

    // True when the scan ended on a token too long for a buffer that may
    // not grow; the input was not scanned to its end then.
    [[nodiscard]] bool overflowed() const { return overflowed_; }

private:
    // Keeps the token still being read, moved to the front, and reads more
    // after it.  False at the end of the input.
    [[nodiscard]] bool read_more();
    [[nodiscard]] std::size_t find_tag(std::size_t from) const;
    [[nodiscard]] std::size_t token_start(std::size_t from, std::size_t to) const;

    ByteInput& file_;
    std::vector<char> owned_;
    char* data_;
    std::size_t capacity_;
    bool can_grow_;
    bool overflowed_ = false;
    std::size_t filled_ = 0;
    // Everything before it is done with; unless skipping_, no token that
    // started before it is still unread.
    std::size_t position_ = 0;
    // No tag starts in [position_, search_).
    std::size_t search_ = 0;
    // The bytes at position_ continue a token that has been taken already.
    bool skipping_ = false;
};

}  // namespace veltrim
