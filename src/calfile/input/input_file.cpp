#include "calfile/input/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/system_calls.hpp"

namespace veltrim {
namespace {

// Whether the file open at `fd` is a regular one; for one that is, the
// O_NONBLOCK it was opened with is cleared again and its size and
// permission bits stored.
bool is_regular_file(int fd, std::uint64_t& size, mode_t& permissions)
{
    struct stat status {};
    if (system_calls().fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    permissions = status.st_mode & 07777;
    const int flags = system_calls().fcntl(fd, F_GETFL, 0);
    return flags >= 0 && system_calls().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// Without O_NONBLOCK, opening a FIFO would wait for a writer that may never
// come; O_NOCTTY keeps a terminal found there from becoming ours.  A regular
// file reads the same either way.
InputFile::InputFile(const char* path)
    : fd_(system_calls().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0))
{
    // The outcome of this close changes nothing: the file is refused anyway.
    if (fd_.is_open() && !is_regular_file(fd_.get(), size_, permissions_))
        static_cast<void>(fd_.close());
}

std::size_t InputFile::read(char* into, std::size_t capacity)
{
    if (at_end_ || !fd_.is_open() || capacity == 0)
        return 0;
    for (;;) {
        const ssize_t got = system_calls().read(fd_.get(), into, capacity);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        at_end_ = true;
        failed_ = got < 0;
        return 0;
    }
}

}  // namespace veltrim
