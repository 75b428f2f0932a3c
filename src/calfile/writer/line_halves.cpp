#include "calfile/writer/line_halves.hpp"

#include <cstring>

namespace veltrim {

bool LineHalves::first_half(std::uint64_t begin, const char* data, std::size_t length,
                            Line& line)
{
    return length <= most_half_bytes && meet({begin, begin + length, length, true, {}}, data, line);
}

bool LineHalves::second_half(std::uint64_t begin, const char* data, std::size_t length,
                             Line& line)
{
    return length != 0 && length <= most_half_bytes &&
           meet({begin, begin + length, length, false, {}}, data, line);
}

// Puts `half` with its other when that is in, else keeps it.
bool LineHalves::meet(const Half& half, const char* data, Line& line)
{
    pthread_mutex_lock(&lock_);
    for (std::size_t i = 0; i < waiting_count_; ++i) {
        const Half& other = waiting_[i];
        if (other.first == half.first)
            continue;
        const Half& first = half.first ? half : other;
        const Half& second = half.first ? other : half;
        if (second.begin != first.end)
            continue;
        const char* const first_bytes = half.first ? data : other.bytes;
        const char* const second_bytes = half.first ? other.bytes : data;
        line.begin = first.begin;
        line.length = first.length + second.length;
        std::memcpy(line.bytes, first_bytes, first.length);
        std::memcpy(line.bytes + first.length, second_bytes, second.length);
        // The last one waiting takes the met one's place.
        waiting_[i] = waiting_[--waiting_count_];
        pthread_mutex_unlock(&lock_);
        return true;
    }
    if (waiting_count_ < most_waiting) {
        Half& kept = waiting_[waiting_count_++];
        kept = half;
        std::memcpy(kept.bytes, data, half.length);
    }
    pthread_mutex_unlock(&lock_);
    return false;
}

}  // namespace veltrim
