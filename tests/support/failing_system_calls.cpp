/*
 * Puts replacement functions into the system call table for as long as an object lives, so that
 * calls fail, come up short or misreport a file. Each constructor first stores its plan in
 * file-wide variables, because the table holds plain functions that carry no state, and then hands
 * the finished table to its override. FailingSystemCalls replaces the whole table; the other
 * classes copy the table in force and change only the entries they need, so they can be laid over
 * one another.
 */
#include "support/failing_system_calls.hpp"

#include <fcntl.h>

#include <atomic>
#include <cerrno>

namespace veltrim::test {
namespace {

Failure planned{Call::open, 0};
// Worker threads of the code under test may make calls at the same time.
std::atomic<int> made = 0;
std::size_t write_cap = 0;
std::size_t read_cap = 0;
mode_t fake_type = 0;
off_t size_cap = 0;

// The initial table, not the one in force, which would lead the replacements back to themselves.
const SystemCalls& real()
{
    return system_call_table.initial();
}

// True when this call of kind `call` is to fail; sets errno then.
bool fails(Call call)
{
    // Calls of other kinds are neither failed nor counted.
    if (call != planned.call)
        return false;
    // The atomic increment gives each call its own index from 0, even across threads. With skip 2
    // and times 1, calls 0 and 1 succeed, call 2 fails and call 3 onwards succeed.
    const int index = made++;
    if (index < planned.skip)
        return false;
    // A negative `times` leaves the run of failures without an end; 0 fails nothing.
    if (planned.times >= 0 && index >= planned.skip + planned.times)
        return false;
    errno = planned.error;
    return true;
}

int open_call(const char* path, int flags, mode_t mode)
{
    return fails(Call::open) ? -1 : real().open(path, flags, mode);
}
ssize_t read_call(int fd, void* buffer, std::size_t count)
{
    return fails(Call::read) ? -1 : real().read(fd, buffer, count);
}
ssize_t write_call(int fd, const void* buffer, std::size_t count)
{
    return fails(Call::write) ? -1 : real().write(fd, buffer, count);
}
int close_call(int fd)
{
    // A failed close still releases the descriptor, as on Linux.
    if (fails(Call::close)) {
        // The real close may set errno itself, so the planned error is put back after it.
        const int error = errno;
        real().close(fd);
        errno = error;
        return -1;
    }
    return real().close(fd);
}
int ftruncate_call(int fd, off_t length)
{
    return fails(Call::ftruncate) ? -1 : real().ftruncate(fd, length);
}
int fallocate_call(int fd, int mode, off_t offset, off_t length)
{
    return fails(Call::fallocate) ? -1 : real().fallocate(fd, mode, offset, length);
}
int rename_call(const char* from, const char* to)
{
    return fails(Call::rename) ? -1 : real().rename(from, to);
}
int unlink_call(const char* path)
{
    return fails(Call::unlink) ? -1 : real().unlink(path);
}
ssize_t getrandom_call(void* buffer, std::size_t count, unsigned int flags)
{
    return fails(Call::getrandom) ? -1 : real().getrandom(buffer, count, flags);
}

int fstat_call(int fd, struct stat* status)
{
    return fails(Call::fstat) ? -1 : real().fstat(fd, status);
}
int fcntl_call(int fd, int command, int argument)
{
    return fails(Call::fcntl) ? -1 : real().fcntl(fd, command, argument);
}
ssize_t pread_call(int fd, void* buffer, std::size_t count, off_t offset)
{
    return fails(Call::pread) ? -1 : real().pread(fd, buffer, count, offset);
}

int linkat_call(int from_directory, const char* from, int to_directory, const char* to, int flags)
{
    return fails(Call::linkat) ? -1 : real().linkat(from_directory, from, to_directory, to, flags);
}
int flock_call(int fd, int operation)
{
    return fails(Call::flock) ? -1 : real().flock(fd, operation);
}

// Filled by position, so the order must stay that of the members of SystemCalls.
constexpr SystemCalls failing_calls = {
    open_call, read_call, write_call, close_call, ftruncate_call, fallocate_call,
    rename_call, unlink_call, getrandom_call, fstat_call, fcntl_call, pread_call,
    linkat_call, flock_call,
};

ssize_t capped_write(int fd, const void* buffer, std::size_t count)
{
    // The caller gets the count of the shortened call: with a cap of 4, 10 bytes take at least
    // three writes, of 4, 4 and 2.
    return real().write(fd, buffer, count < write_cap ? count : write_cap);
}

ssize_t capped_read(int fd, void* buffer, std::size_t count)
{
    return real().read(fd, buffer, count < read_cap ? count : read_cap);
}

ssize_t capped_pread(int fd, void* buffer, std::size_t count, off_t offset)
{
    return real().pread(fd, buffer, count < read_cap ? count : read_cap, offset);
}

int faked_fstat(int fd, struct stat* status)
{
    const int result = real().fstat(fd, status);
    // Only the type bits are exchanged and the permissions stay: a regular file of mode 0644 still
    // shows 0644 as a FIFO. Failed calls and files of other types pass unchanged.
    if (result == 0 && S_ISREG(status->st_mode))
        status->st_mode = (status->st_mode & ~static_cast<mode_t>(S_IFMT)) | fake_type;
    return result;
}

int smaller_fstat(int fd, struct stat* status)
{
    const int result = real().fstat(fd, status);
    // Lowers a size but never raises it: under a cap of 100, a file of 250 bytes shows 100 and one
    // of 40 still shows 40.
    if (result == 0 && S_ISREG(status->st_mode) && status->st_size > size_cap)
        status->st_size = size_cap;
    return result;
}

// The table that was in force before NoUnnamedFiles; opens go on through it, so an open failure
// planned earlier still takes effect.
SystemCalls beneath_no_unnamed = system_call_table.initial();

int open_named_only(const char* path, int flags, mode_t mode)
{
    // O_TMPFILE contains the O_DIRECTORY bit on Linux, so all its bits must match; testing for any
    // of them would refuse plain directory opens too.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return beneath_no_unnamed.open(path, flags, mode);
}

// Each table is made, its plan laid, before it is put in force.
SystemCalls failing_as_planned(Failure failure)
{
    planned = failure;
    // Starts the count afresh, so that `skip` and calls_made() refer to this plan alone.
    made = 0;
    return failing_calls;
}

SystemCalls with_writes_capped(std::size_t bytes)
{
    write_cap = bytes;
    SystemCalls capped = system_calls();
    capped.write = capped_write;
    return capped;
}

SystemCalls with_reads_capped(std::size_t bytes)
{
    read_cap = bytes;
    SystemCalls capped = system_calls();
    capped.read = capped_read;
    capped.pread = capped_pread;
    return capped;
}

SystemCalls with_type_faked(mode_t type)
{
    fake_type = type;
    SystemCalls faked = system_calls();
    faked.fstat = faked_fstat;
    return faked;
}

SystemCalls with_size_capped(off_t bytes)
{
    size_cap = bytes;
    SystemCalls smaller = system_calls();
    smaller.fstat = smaller_fstat;
    return smaller;
}

SystemCalls with_named_files_only()
{
    // Must be copied before the override takes hold, or open_named_only would find itself here.
    beneath_no_unnamed = system_calls();
    SystemCalls named_only = beneath_no_unnamed;
    named_only.open = open_named_only;
    return named_only;
}

}  // namespace

FailingSystemCalls::FailingSystemCalls(Failure failure)
    : in_force_(system_call_table, failing_as_planned(failure))
{
}

int FailingSystemCalls::calls_made() const
{
    return made;
}

ShortWrites::ShortWrites(std::size_t bytes)
    : in_force_(system_call_table, with_writes_capped(bytes))
{
}

ShortReads::ShortReads(std::size_t bytes) : in_force_(system_call_table, with_reads_capped(bytes))
{
}

FakeFileType::FakeFileType(mode_t type) : in_force_(system_call_table, with_type_faked(type)) {}

SmallerFileSize::SmallerFileSize(off_t bytes)
    : in_force_(system_call_table, with_size_capped(bytes))
{
}

NoUnnamedFiles::NoUnnamedFiles() : in_force_(system_call_table, with_named_files_only()) {}

}  // namespace veltrim::test
