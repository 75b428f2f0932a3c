#pragma once

// The calibration file's input: stretches of one open file read by
// position, for the reader's and the writer's threads.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "calfile/input/byte_input.hpp"
#include "calfile/input/read_observer.hpp"

namespace veltrim {

// A stretch of an open file, read by position (pread(2)) so that several
// threads can read the same descriptor at once and its offset never moves.
//
// The bytes from `begin` to `end` are read; past `end`, only those of the
// token that the byte before `end` belongs to: up to and including the
// first white space byte, and none when the byte before `end` is white
// space itself.  So a scanner of the stretch sees every token that starts
// before `end` whole, and none that starts at or after it.  With `end` at
// no_end, everything from `begin` to the end of the file is read.
//
// With `inside_token`, the byte at `begin` is taken to continue a token that
// started before it, one the scanner skips: when no white space comes
// before `end`, no token starts in the stretch, and nothing past `end` is
// read.
class FileRange final : public ByteInput {
public:
    static constexpr std::uint64_t no_end = UINT64_MAX;

    FileRange(int fd, std::uint64_t begin, std::uint64_t end, bool inside_token = false);

    [[nodiscard]] std::size_t read(char* into, std::size_t capacity) override;

    // True once a read has failed; the input ends there.
    [[nodiscard]] bool failed() const { return failed_; }

    // Where the next read would start.
    [[nodiscard]] std::uint64_t position() const { return position_; }

    // Shows `observer` every byte read from `begin` to `end`, once; none of
    // those past `end`.  A stretch `inside_token` is shown from its second
    // byte: the first is the one before a range, which the stretch of the
    // range before shows, so that each byte of the ranges is shown once.
    void show_to(ReadObserver* observer) { observer_ = observer; }

private:
    int fd_;
    std::uint64_t position_;
    std::uint64_t end_;
    bool at_end_ = false;
    bool failed_ = false;
    bool token_started_;
    bool first_byte_not_shown_;
    ReadObserver* observer_ = nullptr;
};

// Reads up to `count` bytes at `offset` of the file open at `fd`, through
// interruptions and short reads.  Returns how many were read, fewer only at
// the end of the file; sets `failed` on a read error.
[[nodiscard]] std::size_t read_at(int fd, char* into, std::size_t count, std::uint64_t offset,
                                  bool& failed);

}  // namespace veltrim
