#include "common/unique_fd.hpp"

#include "common/system_calls.hpp"

namespace veltrim {

UniqueFd::~UniqueFd()
{
    // Only reached on paths that have already failed or only read; the outcome
    // of this close changes nothing.
    if (is_open())
        system_calls().close(fd_);
}

bool UniqueFd::close()
{
    if (!is_open())
        return true;
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close(2) fails, EINTR included,
    // so it is never retried.
    return system_calls().close(fd) == 0;
}

}  // namespace veltrim
