#pragma once

// The calibration file's input: the byte sources the reader's and the
// writer's scanners share.

#include <cstddef>

namespace veltrim {

// Where the scanners take their bytes from: a whole file read front to
// back, or a stretch of one read by position.
class ByteInput {
public:
    // Reads the next bytes, at most `capacity` of them, into `into`.
    // Returns how many; 0 at the end of the input.
    [[nodiscard]] virtual std::size_t read(char* into, std::size_t capacity) = 0;

protected:
    ByteInput() = default;
    ByteInput(const ByteInput&) = default;
    ByteInput& operator=(const ByteInput&) = default;
    ~ByteInput() = default;
};

}  // namespace veltrim
