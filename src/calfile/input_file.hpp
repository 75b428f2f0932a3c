#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "common/unique_fd.hpp"

namespace veltrim {

// A file read front to back through one fixed buffer, either as
// whitespace-separated tokens or as fgets-style chunks of lines.  Every byte
// counts, NUL included.  A read error ends the input like the end of the file
// does, and failed() tells the two apart.
class InputFile {
public:
    explicit InputFile(const char* path);

    [[nodiscard]] bool is_open() const { return fd_.is_open(); }

    // True once a read has failed; the input ends there.
    [[nodiscard]] bool failed() const { return failed_; }

    // Stores the next maximal run of characters other than space, tab,
    // newline, vertical tab, form feed and carriage return in `token`.  False,
    // with `token` unspecified, when the input ends before one starts or while
    // it is being read after a read error.
    bool next_token(std::string& token);

    // Copies into `chunk` what fgets would read into a buffer of `capacity`
    // bytes: the characters up to and including the next newline, but at most
    // capacity - 1 of them.  Returns how many it copied; 0 at the end of the
    // input.  No terminating zero is stored.
    std::size_t next_chunk(char* chunk, std::size_t capacity);

private:
    bool refill();

    UniqueFd fd_;
    bool at_end_ = false;
    bool failed_ = false;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    std::array<char, std::size_t{64} * 1024> buffer_;
};

}  // namespace veltrim
