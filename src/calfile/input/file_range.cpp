/*
 * Reading goes through two phases: requests clipped at the end offset, then, if a token is still
 * open there, unclipped requests whose result is cut after the first white space. Both advance the
 * same position, and at_end_ stays set, so later calls return 0 without a system call. The
 * separate read_at loop fills a buffer with no regard to tokens.
 */
#include "calfile/input/file_range.hpp"

#include <cerrno>
#include <cstring>

#include "calfile/input/white_space.hpp"
#include "common/system_calls.hpp"

namespace veltrim {

FileRange::FileRange(int fd, std::uint64_t begin, std::uint64_t end, bool inside_token)
    : fd_(fd),
      position_(begin),
      end_(end),
      token_started_(!inside_token),
      first_byte_not_shown_(inside_token)
{
    if (begin >= end)
        at_end_ = true;
}

std::size_t FileRange::read(char* into, std::size_t capacity)
{
    if (at_end_ || capacity == 0)
        return 0;
    const bool inside = position_ < end_;
    std::size_t want = capacity;
    if (inside && end_ - position_ < want)
        want = static_cast<std::size_t>(end_ - position_);
    ssize_t got = 0;
    for (;;) {
        got = system_calls().pread(fd_, into, want, static_cast<off_t>(position_));
        if (got >= 0 || errno != EINTR)
            break;
    }
    if (got <= 0) {
        at_end_ = true;
        failed_ = got < 0;
        return 0;
    }
    auto length = static_cast<std::size_t>(got);
    if (inside) {
        // The hidden byte still reaches the scanner; only the observer misses it.
        const std::size_t hidden = first_byte_not_shown_ ? 1 : 0;
        first_byte_not_shown_ = false;
        if (observer_ != nullptr && length > hidden)
            observer_->seen(position_ + hidden, into + hidden, length - hidden);
        position_ += length;
        for (std::size_t i = 0; !token_started_ && i < length; ++i)
            token_started_ = is_white_space(into[i]);
        // With end_ 10, a token in bytes 8 to 12 and a space at 13, byte 9 keeps the input open
        // and the next call, given room, returns bytes 10 to 13.
        if (position_ == end_ && (!token_started_ || is_white_space(into[length - 1])))
            at_end_ = true;
        return length;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (is_white_space(into[i])) {
            length = i + 1;
            at_end_ = true;
            break;
        }
    }
    position_ += length;
    return length;
}

// `failed` is never cleared here, so the caller must initialise it; bytes read before an error
// still count.
std::size_t read_at(int fd, char* into, std::size_t count, std::uint64_t offset, bool& failed)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            system_calls().pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace veltrim
