/*
 * Derives the directory of an update file from its path, opens it and locks it, trying first
 * without waiting so that a wait can be logged before it begins. Each failure on the way just ends
 * the constructor with held_ still false.
 */
#include "update/update_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/log_line.hpp"
#include "common/system_calls.hpp"

namespace veltrim {
namespace {

// flock(2) through interruptions.
bool lock(int fd, int operation)
{
    for (;;) {
        if (system_calls().flock(fd, operation) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

UpdateLock::UpdateLock(const char* target_path)
{
    // The directory's own path: up to the last separator; "/" or "." for a
    // target at the root or without one.
    std::array<char, 4096> directory{};
    const char* slash = std::strrchr(target_path, '/');
    const std::size_t length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target_path);
    // A length of 4096 is turned away too, so that the zeroed array keeps a null after the copied
    // path.
    if (length >= directory.size())
        return;
    if (slash == nullptr)
        directory[0] = '.';
    else if (length == 0)
        directory[0] = '/';
    else
        std::memcpy(directory.data(), target_path, length);

    const int fd =
        system_calls().open(directory.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0)
        return;
    directory_.adopt(fd);
    if (lock(fd, LOCK_EX | LOCK_NB)) {
        held_ = true;
        return;
    }
    // Only EWOULDBLOCK means that someone else holds the lock.
    if (errno != EWOULDBLOCK)
        return;
    log_line(LOG_INFO, "Waiting for the lock on %s", directory.data());
    held_ = lock(fd, LOCK_EX);
}

}  // namespace veltrim
