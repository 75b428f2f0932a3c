#pragma once

// Makes chosen system calls of the code under test fail, for as long as the
// object lives.

#include "common/seam.hpp"
#include "common/system_calls.hpp"

namespace veltrim::test {

enum class Call {
    open, read, write, close, ftruncate, fallocate, rename, unlink, getrandom, fstat, fcntl, pread, linkat, flock
};

struct Failure {
    Call call;
    int error;          // the errno the failing call sets
    int skip = 0;       // calls that succeed before the first failure
    int times = -1;     // failures in a row, then success again; -1: all
};

class FailingSystemCalls {
public:
    explicit FailingSystemCalls(Failure failure);
    FailingSystemCalls(const FailingSystemCalls&) = delete;
    FailingSystemCalls& operator=(const FailingSystemCalls&) = delete;
    ~FailingSystemCalls() = default;

    // How many calls of the chosen kind were made, failed or not.
    [[nodiscard]] int calls_made() const;

private:
    ScopedOverride<SystemCalls> in_force_;
};

// Caps every write at `bytes` bytes, as a pipe or a slow device may, for as
// long as the object lives.
class ShortWrites {
public:
    explicit ShortWrites(std::size_t bytes);
    ShortWrites(const ShortWrites&) = delete;
    ShortWrites& operator=(const ShortWrites&) = delete;
    ~ShortWrites() = default;

private:
    ScopedOverride<SystemCalls> in_force_;
};

// Caps every read and pread at `bytes` bytes, as a pipe or a slow device
// may, for as long as the object lives.
class ShortReads {
public:
    explicit ShortReads(std::size_t bytes);
    ShortReads(const ShortReads&) = delete;
    ShortReads& operator=(const ShortReads&) = delete;
    ~ShortReads() = default;

private:
    ScopedOverride<SystemCalls> in_force_;
};

// Makes fstat(2) report a file of type `type` (S_IFIFO, S_IFDIR, ...) where
// the file is really regular, as when it was replaced after an earlier
// check, for as long as the object lives.
class FakeFileType {
public:
    explicit FakeFileType(mode_t type);
    FakeFileType(const FakeFileType&) = delete;
    FakeFileType& operator=(const FakeFileType&) = delete;
    ~FakeFileType() = default;

private:
    ScopedOverride<SystemCalls> in_force_;
};

// Makes fstat(2) report a regular file as no larger than `bytes`, as when it
// grew after it was looked at, for as long as the object lives.
class SmallerFileSize {
public:
    explicit SmallerFileSize(off_t bytes);
    SmallerFileSize(const SmallerFileSize&) = delete;
    SmallerFileSize& operator=(const SmallerFileSize&) = delete;
    ~SmallerFileSize() = default;

private:
    ScopedOverride<SystemCalls> in_force_;
};

// Makes open(2) refuse O_TMPFILE with EOPNOTSUPP, as a file system without
// unnamed files does, for as long as the object lives; every other open
// goes to the calls in force when it was made.
class NoUnnamedFiles {
public:
    NoUnnamedFiles();
    NoUnnamedFiles(const NoUnnamedFiles&) = delete;
    NoUnnamedFiles& operator=(const NoUnnamedFiles&) = delete;
    ~NoUnnamedFiles() = default;

private:
    ScopedOverride<SystemCalls> in_force_;
};

}  // namespace veltrim::test
