#include "common/system_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace veltrim {
namespace {

// open(2) is variadic; the table wants a plain function.
int open_file(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

// fcntl(2) is variadic too.
int control_file(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

}  // namespace

constinit Seam<SystemCalls> system_call_table{SystemCalls{
    .open = open_file,
    .read = ::read,
    .write = ::write,
    .close = ::close,
    .ftruncate = ::ftruncate,
    .fallocate = ::fallocate,
    .rename = ::rename,
    .unlink = ::unlink,
    .getrandom = ::getrandom,
    .fstat = ::fstat,
    .fcntl = control_file,
    .pread = ::pread,
    .linkat = ::linkat,
    .flock = ::flock,
}};

}  // namespace veltrim
