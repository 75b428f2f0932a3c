#pragma once

// An owned file descriptor whose close is checked.

namespace veltrim {

// Owns one open file descriptor and closes it on every path out of scope.
// close() is there for the callers that must know whether the close worked.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }

    // Closes the descriptor; false when the system reported an error.  The
    // descriptor is released either way and must not be closed again.
    [[nodiscard]] bool close();

    // Takes ownership of `fd`; the descriptor held so far must be closed.
    void adopt(int fd) { fd_ = fd; }

private:
    int fd_ = -1;
};

}  // namespace veltrim
