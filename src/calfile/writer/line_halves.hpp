#pragma once

// The calibration file's writer: the lines that two of the reader's
// stretches cut between them, kept from the threads that read them until
// both halves are in, and put together, so that the layout need not read
// them again.
//
//     file:      |--line--|--line--|--line--|--line--|
//     stretches: [====== read ==)[====== read =======)
//     halves:              ^first^^second^
//
// The first half runs from a line's start to the end of a stretch (it may
// be empty, where the stretch ends with its newline); the second from the
// start of the next stretch to the line's newline.  They meet where the one
// ends and the other begins, whichever comes in first: the stretches never
// share a byte, so each line has one first half and one second at most.  A
// half too long to keep, or one that finds no room, is simply not kept: its
// line is read again, as every line across two stretches was.

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace veltrim {

class LineHalves {
public:
    // The longest half kept.
    static constexpr std::size_t most_half_bytes = 256;

    // A line put together from its halves.
    struct Line {
        std::uint64_t begin;
        std::size_t length;
        char bytes[2 * most_half_bytes];
    };

    LineHalves() = default;
    ~LineHalves() { pthread_mutex_destroy(&lock_); }
    LineHalves(const LineHalves&) = delete;
    LineHalves& operator=(const LineHalves&) = delete;

    // The first half of a line, the `length` bytes at `data`, from `begin`
    // of the file to the end of a stretch.  True, with `line` filled, when
    // the second half was in already.
    [[nodiscard]] bool first_half(std::uint64_t begin, const char* data, std::size_t length,
                                  Line& line);

    // The second half, from the start of a stretch at `begin` up to and
    // including the line's newline.  The same.
    [[nodiscard]] bool second_half(std::uint64_t begin, const char* data, std::size_t length,
                                   Line& line);

private:
    // Where a half lies in the file, and which half it is.
    struct Cut {
        std::uint64_t begin;
        std::size_t length;
        bool first;
        [[nodiscard]] std::uint64_t end() const { return begin + length; }
    };
    struct Half {
        Cut cut;
        char bytes[most_half_bytes];
    };

    // Stretches are read a few at a time, each thread in order: a half
    // waits for its other only while a neighbouring stretch is read.
    static constexpr std::size_t most_waiting = 64;

    bool meet(const Cut& cut, const char* data, Line& line);

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    std::array<Half, most_waiting> waiting_{};
    std::size_t waiting_count_ = 0;
};

}  // namespace veltrim
