/*
 * Reads a file through one fixed buffer, whose unread bytes are those from position_ up to
 * filled_. Token and chunk reads both consume from there and refill only when the two meet, so
 * calls of either kind carry on where the last one stopped.
 */
#include "calfile/input_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/system_calls.hpp"

namespace veltrim {
namespace {

// The C locale's white space; the reader never sets a locale.
bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

InputFile::InputFile(const char* path)
    : fd_(system_calls().open(path, O_RDONLY | O_CLOEXEC, 0))
{
}

// Overwrites the buffer from its start, so a caller must have copied out what it still needs.
bool InputFile::refill()
{
    if (at_end_ || !fd_.is_open())
        return false;
    for (;;) {
        const ssize_t got = system_calls().read(fd_.get(), buffer_.data(), buffer_.size());
        if (got > 0) {
            position_ = 0;
            filled_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The end is kept: later calls return at once without another read, after an error as
        // well.
        at_end_ = true;
        failed_ = got < 0;
        return false;
    }
}

bool InputFile::next_token(std::string& token)
{
    token.clear();
    for (;;) {
        if (position_ == filled_ && !refill())
            return false;
        while (position_ < filled_ && is_white_space(buffer_[position_]))
            ++position_;
        if (position_ < filled_)
            break;
    }
    for (;;) {
        const std::size_t start = position_;
        while (position_ < filled_ && !is_white_space(buffer_[position_]))
            ++position_;
        // A token may span buffers, so the part scanned so far is saved before the refill.
        token.append(buffer_.data() + start, position_ - start);
        if (position_ < filled_)
            return true;
        // The end of the file completes a token; a read error discards it.
        if (!refill())
            return !failed_;
    }
}

std::size_t InputFile::next_chunk(char* chunk, std::size_t capacity)
{
    if (capacity < 2)
        return 0;
    // With a capacity of 128, a line of 200 bytes comes out as chunks of 127 and 73.
    const std::size_t limit = capacity - 1;
    std::size_t copied = 0;
    while (copied < limit) {
        if (position_ == filled_ && !refill())
            break;
        const char* from = buffer_.data() + position_;
        std::size_t take = std::min(filled_ - position_, limit - copied);
        const void* newline = std::memchr(from, '\n', take);
        if (newline != nullptr)
            take = static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
        std::memcpy(chunk + copied, from, take);
        copied += take;
        position_ += take;
        if (newline != nullptr)
            break;
    }
    return copied;
}

}  // namespace veltrim
