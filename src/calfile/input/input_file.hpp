#pragma once

// The calibration file's input: the file opened once and read front to
// back, shared by the reader and the writer.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "calfile/input/byte_input.hpp"
#include "common/unique_fd.hpp"

namespace veltrim {

// A regular file read front to back.  Anything else found at the path (a
// FIFO, a socket, a device, a directory) counts as a file that cannot be
// opened: the open neither blocks nor leaves a descriptor behind.  A symbolic
// link to a regular file is that file.  A read error ends the input like the
// end of the file does, and failed() tells the two apart.
class InputFile final : public ByteInput {
public:
    explicit InputFile(const char* path);

    [[nodiscard]] bool is_open() const { return fd_.is_open(); }

    // True once a read has failed; the input ends there.
    [[nodiscard]] bool failed() const { return failed_; }

    // Reads the next bytes of the file, at most `capacity` of them, into
    // `into`.  Returns how many; 0 at the end of the input.
    [[nodiscard]] std::size_t read(char* into, std::size_t capacity) override;

    // The descriptor, for reads by position that leave the offset of read()
    // alone.
    [[nodiscard]] int descriptor() const { return fd_.get(); }

    // The size of the file when it was opened.
    [[nodiscard]] std::uint64_t size_at_open() const { return size_; }

    // Its permission bits when it was opened.
    [[nodiscard]] mode_t permissions() const { return permissions_; }

private:
    UniqueFd fd_;
    mode_t permissions_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
    std::uint64_t size_ = 0;
};

}  // namespace veltrim
