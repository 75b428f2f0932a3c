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

constexpr SystemCalls real_calls = {
    open_file, ::read,   ::write,  ::close,
    ::ftruncate, ::rename, ::unlink, ::getrandom,
    ::fstat, control_file, ::pread, ::linkat,
    ::flock,
};

SystemCalls calls_in_force = real_calls;

}  // namespace

const SystemCalls& system_calls()
{
    return calls_in_force;
}

const SystemCalls& real_system_calls()
{
    return real_calls;
}

SystemCalls replace_system_calls(const SystemCalls& calls)
{
    const SystemCalls previous = calls_in_force;
    calls_in_force = calls;
    return previous;
}

}  // namespace veltrim
