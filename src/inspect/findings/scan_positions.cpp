/*
 * Ties what veltrim's scans find to line numbers. For values, the token scan and the newline count
 * each read the file through a range of their own, the count following up to the byte the scan has
 * reached; for replaced chunks, the line number advances with the chunks themselves.
 */
#include "inspect/findings/scan_positions.hpp"

#include <cstring>

namespace veltrim::inspect {
namespace {

constexpr std::size_t buffer_bytes = std::size_t{64} * 1024;

}  // namespace

std::size_t CountedRange::read(char* into, std::size_t capacity)
{
    const std::size_t got = range_.read(into, capacity);
    count_ += got;
    return got;
}

LineOfOffset::LineOfOffset(int fd) : input_(fd), buffer_(buffer_bytes) {}

std::uint64_t LineOfOffset::line_at(std::uint64_t offset)
{
    while (offset_ < offset) {
        if (position_ == filled_) {
            position_ = 0;
            filled_ = input_.read(buffer_.data(), buffer_.size());
            if (filled_ == 0)
                break;
        }
        const std::uint64_t wanted = offset - offset_;
        const std::size_t take =
            wanted < filled_ - position_ ? static_cast<std::size_t>(wanted) : filled_ - position_;
        const char* from = buffer_.data() + position_;
        const char* const end = from + take;
        while (const void* newline = std::memchr(from, '\n', static_cast<std::size_t>(end - from))) {
            ++line_;
            from = static_cast<const char*>(newline) + 1;
        }
        position_ += take;
        offset_ += take;
    }
    return line_;
}

ReadValueLines::ReadValueLines(int fd) : input_(fd), tokens_(input_), lines_(fd) {}

bool ReadValueLines::next(std::uint64_t& line)
{
    float value = 0.0F;
    if (!tokens_.next(value))
        return false;
    // The tag lies inside its token, which no newline splits: the line of its
    // last byte is the token's.
    const std::uint64_t tag_end = input_.count() - tokens_.unread();
    line = lines_.line_at(tag_end - 1);
    return true;
}

ReplacedLines::ReplacedLines(int fd)
    : input_(fd), buffer_(buffer_bytes), chunks_(input_, buffer_.data(), buffer_.size())
{
}

bool ReplacedLines::next(std::uint64_t& line)
{
    for (;;) {
        const std::string_view chunk = chunks_.next(spare_);
        if (chunk.empty())
            return false;
        // Noted before the newline moves the count on. A chunk without a newline leaves the count
        // alone, so the pieces of a long line share its number.
        const std::uint64_t at = line_;
        if (chunk.back() == '\n')
            ++line_;
        if (mentions_power_delta(chunk.data(), chunk.size())) {
            line = at;
            return true;
        }
    }
}

}  // namespace veltrim::inspect
