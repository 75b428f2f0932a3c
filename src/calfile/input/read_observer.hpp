#pragma once

// The calibration file's input: what a reader shows of the bytes it reads,
// to whoever wants to learn more of the file on the way.

#include <cstddef>
#include <cstdint>

namespace veltrim {

// Shown the bytes of a file as they are read, each byte of the stretches
// read once, by the threads that read them, at once.
class ReadObserver {
public:
    // The `length` bytes at `position` of the file, just read into `data`.
    virtual void seen(std::uint64_t position, const char* data, std::size_t length) = 0;

protected:
    ReadObserver() = default;
    ReadObserver(const ReadObserver&) = default;
    ReadObserver& operator=(const ReadObserver&) = default;
    ~ReadObserver() = default;
};

}  // namespace veltrim
