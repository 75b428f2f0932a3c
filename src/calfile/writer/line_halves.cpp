#include "calfile/writer/line_halves.hpp"

#include <cstring>

namespace veltrim {

bool LineHalves::first_half(std::uint64_t begin, const char* data, std::size_t length,
                            Line& line)
{
    return length <= most_half_bytes && meet({begin, length, true}, data, line);
}

bool LineHalves::second_half(std::uint64_t begin, const char* data, std::size_t length,
                             Line& line)
{
    return length != 0 && length <= most_half_bytes &&
           meet({begin, length, false}, data, line);
}

// Puts the half at `cut`, the bytes at `data`, with its other when that is
// in, else keeps it.
bool LineHalves::meet(const Cut& cut, const char* data, Line& line)
{
    pthread_mutex_lock(&lock_);
    for (std::size_t i = 0; i < waiting_count_; ++i) {
        const Half& other = waiting_[i];
        if (other.cut.first == cut.first)
            continue;
        const Cut& first = cut.first ? cut : other.cut;
        const Cut& second = cut.first ? other.cut : cut;
        if (second.begin != first.end())
            continue;
        const char* const first_bytes = cut.first ? data : other.bytes;
        const char* const second_bytes = cut.first ? other.bytes : data;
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
        kept.cut = cut;
        std::memcpy(kept.bytes, data, cut.length);
    }
    pthread_mutex_unlock(&lock_);
    return false;
}

}  // namespace veltrim
