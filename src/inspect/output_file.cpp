#include "inspect/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/system_calls.hpp"

namespace veltrim::inspect {

OutputFile::OutputFile(const char* path)
{
    // "-": standard output, written where it stands, a regular file
    // included.  A copy of the descriptor, so that finish() closing it
    // leaves standard output open for the rest of the run.
    if (std::strcmp(path, "-") == 0) {
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            fail(errno);
        else
            direct_.adopt(fd);
        return;
    }
    // stat, not lstat: /dev/stdout is a link to the descriptor behind it.
    struct stat status {};
    if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        static_cast<void>(open_direct(path));
        return;
    }
    errno = 0;
    staged_ = std::make_unique<StagedFile>(path);
    if (!staged_->is_open())
        fail(errno);
}

// An unfinished staged copy is removed by StagedFile's destructor, which is
// what leaves the name untouched: abandon() would empty it.
OutputFile::~OutputFile() = default;

bool OutputFile::open_direct(const char* path)
{
    // No O_CREAT, no O_TRUNC: what stands there is written as it is.  A FIFO
    // blocks here until it has a reader, as it does for tee(1).
    const int fd = system_calls().open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    direct_.adopt(fd);
    struct stat status {};
    if (system_calls().fstat(fd, &status) != 0) {
        fail(errno);
        return false;
    }
    // A regular file that took the name since it was looked at would be
    // written into without being emptied; a block device holds a file system.
    if (S_ISREG(status.st_mode)) {
        failed_ = true;
        failure_ = ": it was replaced by a regular file while being opened";
        return false;
    }
    if (S_ISBLK(status.st_mode)) {
        failed_ = true;
        failure_ = ": a block device is never written";
        return false;
    }
    return true;
}

// `error` 0: the cause is not known, and none is given.
void OutputFile::fail(int error)
{
    failed_ = true;
    if (error != 0)
        failure_ = std::string(": ") + std::strerror(error);
}

bool OutputFile::is_open() const
{
    return !failed_ && (staged_ ? staged_->is_open() : direct_.is_open());
}

bool OutputFile::write(const char* data, std::size_t size)
{
    if (!is_open())
        return false;
    if (staged_) {
        errno = 0;
        if (!staged_->write(data, size))
            fail(errno);
        return !failed_;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = system_calls().write(direct_.get(), data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::finish()
{
    if (!is_open())
        return false;
    if (staged_) {
        errno = 0;
        if (!staged_->commit())
            fail(errno);
        return !failed_;
    }
    if (!direct_.close()) {
        fail(errno);
        return false;
    }
    return true;
}

}  // namespace veltrim::inspect
