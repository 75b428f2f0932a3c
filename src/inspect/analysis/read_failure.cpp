/*
 * Opens the file again and reads one byte, wording the cause from errno when a step fails.
 */
#include "inspect/analysis/read_failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrim::inspect {

std::string read_failure(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::string(": ") + std::strerror(errno);
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    // Saved before close(), which may overwrite errno; a read failure is told ahead of a close
    // failure.
    const int error = errno;
    if (::close(fd) != 0 && n >= 0)
        return std::string(": ") + std::strerror(errno);
    if (n < 0)
        return std::string(": ") + std::strerror(error);
    return ": veltrim's reader refuses it";
}

}  // namespace veltrim::inspect
