/*
 * Hands out views straight into the caller's buffer and copies only a chunk that the buffer's end
 * cuts in two. A refill overwrites that buffer, so it waits until every byte there has been handed
 * out or copied.
 */
#include "calfile/writer/line_chunks.hpp"

#include <algorithm>
#include <cstring>

namespace veltrim {

bool LineChunks::refill()
{
    position_ = 0;
    filled_ = file_.read(buffer_, size_);
    return filled_ > 0;
}

std::string_view LineChunks::next(char (&spare)[line_buffer_size])
{
    constexpr std::size_t limit = line_buffer_size - 1;
    if (position_ == filled_ && !refill())
        return {};

    // The usual case: the whole chunk is already in the buffer.
    const char* from = buffer_ + position_;
    std::size_t take = std::min(filled_ - position_, limit);
    if (const void* newline = std::memchr(from, '\n', take)) {
        take = static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
        position_ += take;
        return {from, take};
    }
    // With no newline, 127 bytes are a full chunk; fewer mean the buffer ran out first.
    if (take == limit) {
        position_ += take;
        return {from, take};
    }

    // It runs past the end of what has been read: gathered into `spare`.
    std::size_t copied = 0;
    // A small buffer may need several refills for one chunk.
    while (copied < limit) {
        if (position_ == filled_ && !refill())
            break;
        from = buffer_ + position_;
        // With 100 bytes gathered, at most 27 more are taken.
        take = std::min(filled_ - position_, limit - copied);
        const void* newline = std::memchr(from, '\n', take);
        if (newline != nullptr)
            take = static_cast<std::size_t>(static_cast<const char*>(newline) - from) + 1;
        std::memcpy(spare + copied, from, take);
        copied += take;
        position_ += take;
        if (newline != nullptr)
            break;
    }
    return {spare, copied};
}

}  // namespace veltrim
