#include "calfile/reader/tagged_tokens.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "calfile/input/white_space.hpp"
#include "calfile/reader/tagged_value.hpp"
#include "calfile/reader/value_text.hpp"

namespace veltrim {
namespace {

constexpr std::size_t tag_length = closing_tag.size();
constexpr std::size_t none = static_cast<std::size_t>(-1);
// Where a token's value text begins: the length of "<power_delta>".
constexpr std::uint64_t value_offset = 13;
// The opening tag the usual token starts with.
constexpr std::string_view opening_tag = "<power_delta>";
static_assert(opening_tag.size() == value_offset);

// Where the white space that starts at `from` ends, `to` at the latest.  A
// table's lines are mostly indented with spaces: they go eight at a time.
std::size_t past_white_space(const char* data, std::size_t from, std::size_t to)
{
    constexpr std::uint64_t eight_spaces = 0x2020202020202020;
    while (to - from >= sizeof eight_spaces) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + from, sizeof word);
        if (word != eight_spaces)
            break;
        from += sizeof word;
    }
    while (from < to && is_white_space(data[from]))
        ++from;
    return from;
}

// True when any of the eight bytes of `word` is below 0x21, as every white
// space character is; other such bytes are rare in a calibration file.
bool may_hold_white_space(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    return ((word - ones * 0x21) & ~word & highs) != 0;
}

}  // namespace

TaggedTokens::TaggedTokens(ByteInput& file, std::size_t capacity)
    : TaggedTokens(file, capacity, false)
{
}

TaggedTokens::TaggedTokens(ByteInput& file, std::size_t capacity, bool inside_token)
    : file_(file),
      owned_(std::max(capacity, least_capacity)),
      data_(owned_.data()),
      capacity_(owned_.size()),
      streams_long_tokens_(true),
      skipping_(inside_token)
{
}

TaggedTokens::TaggedTokens(ByteInput& file, char* buffer, std::size_t capacity,
                           bool inside_token)
    : file_(file), data_(buffer), capacity_(capacity), streams_long_tokens_(false), skipping_(inside_token)
{
}

std::size_t TaggedTokens::find_tag(std::size_t from) const
{
    // A tag is looked for by its slash, rarer than its angle bracket, and
    // only where the whole of it has been read.
    if (filled_ < tag_length || from > filled_ - tag_length)
        return none;
    const char* const data = data_;
    const std::size_t last_slash = filled_ - tag_length + 1;
    std::size_t slash = from + 1;
    while (slash <= last_slash) {
        const void* found = std::memchr(data + slash, '/', last_slash - slash + 1);
        if (found == nullptr)
            return none;
        slash = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (std::memcmp(data + slash - 1, closing_tag.data(), tag_length) == 0)
            return slash - 1;
        ++slash;
    }
    return none;
}

std::size_t TaggedTokens::first_white_space(std::size_t from, std::size_t to) const
{
    const char* const data = data_;
    while (to - from >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + from, sizeof word);
        if (!may_hold_white_space(word)) {
            from += 8;
            continue;
        }
        for (int i = 0; i < 8; ++i, ++from) {
            if (is_white_space(data[from]))
                return from;
        }
    }
    for (; from < to; ++from) {
        if (is_white_space(data[from]))
            return from;
    }
    return none;
}

void TaggedTokens::add_value_bytes(std::size_t from, std::size_t to)
{
    if (value_text_.finished())
        return;
    if (streamed_ + from < value_offset)
        from = streamed_ >= value_offset ? 0 : static_cast<std::size_t>(value_offset - streamed_);
    if (from < to)
        value_text_.add(data_ + from, to - from);
}

void TaggedTokens::drop_streamed(std::size_t count)
{
    add_value_bytes(0, count);
    std::memmove(data_, data_ + count, filled_ - count);
    filled_ -= count;
    scanned_ -= count;
    search_ -= count;
    position_ = 0;
    streamed_ += count;
}

bool TaggedTokens::stream_token(float& value)
{
    const std::size_t tag = find_tag(search_);
    // Nothing before scanned_ is white space, and a tag may start before it.
    const std::size_t limit = tag == none ? filled_ : tag;
    const std::size_t space = first_white_space(std::min(scanned_, limit), limit);
    if (space != none) {
        // The token ended before any tag: the scan goes on as usual.
        streaming_ = false;
        position_ = space;
        search_ = std::max(search_, space);
        return false;
    }
    if (tag != none) {
        add_value_bytes(0, tag);
        value = value_text_.value();
        streaming_ = false;
        position_ = tag + tag_length;
        search_ = position_;
        skipping_ = true;
        return true;
    }
    // Of what was read, only the bytes that may still begin the tag stay.
    scanned_ = filled_;
    if (filled_ >= tag_length)
        search_ = std::max(search_, filled_ - tag_length + 1);
    drop_streamed(search_);
    return false;
}

std::size_t TaggedTokens::token_start(std::size_t from, std::size_t to) const
{
    // Eight bytes at a time while none of them can be white space.
    const char* const data = data_;
    while (to - from >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + to - 8, sizeof word);
        if (!may_hold_white_space(word)) {
            to -= 8;
            continue;
        }
        for (int i = 0; i < 8; ++i, --to) {
            if (is_white_space(data[to - 1]))
                return to;
        }
    }
    while (to > from && !is_white_space(data[to - 1]))
        --to;
    return to;
}

bool TaggedTokens::read_more()
{
    // The token that may still hold a tag starts after the last white space.
    const std::size_t keep_from = skipping_ ? filled_ : token_start(position_, filled_);
    // Tags starting before the last tag_length - 1 bytes were all checked.
    const std::size_t checked_to =
        std::max({search_, keep_from, filled_ >= tag_length ? filled_ - tag_length + 1 : 0});
    const std::size_t kept = filled_ - keep_from;
    std::memmove(data_, data_ + keep_from, kept);
    filled_ = kept;
    position_ = 0;
    search_ = checked_to - keep_from;
    // A token longer than half the buffer streams through it, so each read
    // brings at least half a buffer of new bytes.
    if (filled_ > capacity_ / 2) {
        if (streams_long_tokens_) {
            streaming_ = true;
            streamed_ = 0;
            scanned_ = filled_;
            value_text_.clear();
            drop_streamed(search_);
        } else if (filled_ == capacity_) {
            overflowed_ = true;
            return false;
        }
    }

    const std::size_t got = file_.read(data_ + filled_, capacity_ - filled_);
    filled_ += got;
    return got > 0;
}

bool TaggedTokens::next_on_its_line(float& value)
{
    // From the end of the last tag: white space, then "<power_delta>", a
    // number in the short form and the closing tag, all read.  Nothing
    // before that closing tag can start one (no slash), and the white space
    // in front makes it the token's first: what the scan below would find,
    // with the value its value text gives.
    const char* const data = data_;
    if (position_ == filled_ || !is_white_space(data[position_]))
        return false;
    const std::size_t start = past_white_space(data, position_ + 1, filled_);
    if (filled_ - start < value_offset + tag_length ||
        std::memcmp(data + start, opening_tag.data(), value_offset) != 0)
        return false;
    const char* stop = nullptr;
    float found = 0.0F;
    if (!short_decimal_to_float(data + start + value_offset, data + filled_, stop, found))
        return false;
    const auto tag = static_cast<std::size_t>(stop - data);
    if (filled_ - tag < tag_length || std::memcmp(data + tag, closing_tag.data(), tag_length) != 0)
        return false;
    value = found;
    position_ = tag + tag_length;
    search_ = position_;
    return true;
}

bool TaggedTokens::next(float& value)
{
    // A table's values, each on a line of its own, are taken on the way
    // in; anything else, and anything cut by the buffer's end, is left to
    // the scan.
    if (skipping_ && !streaming_ && next_on_its_line(value))
        return true;
    for (;;) {
        if (streaming_) {
            if (stream_token(value))
                return true;
            if (!streaming_)
                continue;
            const std::size_t got = file_.read(data_ + filled_, capacity_ - filled_);
            filled_ += got;
            if (got == 0) {
                // The input ended inside the token, which held no tag.
                streaming_ = false;
                return false;
            }
            continue;
        }
        if (skipping_) {
            const char* const data = data_;
            std::size_t end = position_;
            while (end < filled_ && !is_white_space(data[end]))
                ++end;
            position_ = end;
            search_ = std::max(search_, end);
            if (end == filled_) {
                if (!read_more())
                    return false;
                continue;
            }
            skipping_ = false;
        }

        const std::size_t tag = find_tag(std::max(search_, position_));
        if (tag != none) {
            // Nothing between position_ and the tag holds one, so the token
            // around it has not been seen and this is its first tag.
            const std::size_t start = token_start(position_, tag);
            value = value_in_front_of_tag(std::string_view(data_ + start, tag - start));
            position_ = tag + tag_length;
            search_ = position_;
            skipping_ = true;
            return true;
        }
        if (!read_more())
            return false;
    }
}

}  // namespace veltrim
