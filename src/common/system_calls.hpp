#pragma once

// The table of system calls through which every file is read and made; tests
// put in one whose calls fail.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "common/seam.hpp"

namespace veltrim {

// The system calls through which the calibration files are read and the
// update file is made.  Code calls them through this table, never directly,
// so that a test can make any one of them fail.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* buffer, std::size_t count);
    int (*close)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    ssize_t (*getrandom)(void* buffer, std::size_t count, unsigned int flags);
    int (*fstat)(int fd, struct stat* status);
    // fcntl(2) with an integer argument or none (F_GETFL, F_SETFL, ...).
    int (*fcntl)(int fd, int command, int argument);
    ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
    int (*linkat)(int from_directory, const char* from, int to_directory, const char* to,
                  int flags);
    int (*flock)(int fd, int operation);
};

// The table in force: the real calls unless a test has put others in.
extern Seam<SystemCalls> system_call_table;

inline const SystemCalls& system_calls()
{
    return system_call_table.get();
}

}  // namespace veltrim
