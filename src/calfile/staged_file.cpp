#include "calfile/staged_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/signal_cleanup.hpp"
#include "common/system_calls.hpp"

namespace veltrim {
namespace {

// A name once taken by someone else is simply drawn again; only an attacker
// who could guess 64 random bits would ever see this many in a row.
constexpr int max_name_draws = 32;

bool draw_random(unsigned char* bytes, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = system_calls().getrandom(bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes "<directory of target>/.<name of target>.<16 hex digits>" into
// `path`; false when it does not fit.
bool make_staged_name(const char* target, char* path, std::size_t size)
{
    unsigned char random[8];
    if (!draw_random(random, sizeof random))
        return false;
    const char* slash = std::strrchr(target, '/');
    const int directory_length = slash == nullptr ? 1 : static_cast<int>(slash - target);
    const char* directory = slash == nullptr ? "." : target;
    const char* name = slash == nullptr ? target : slash + 1;
    const int length = std::snprintf(
        path, size, "%.*s/.%s.%02x%02x%02x%02x%02x%02x%02x%02x", directory_length,
        directory, name, random[0], random[1], random[2], random[3], random[4],
        random[5], random[6], random[7]);
    return length > 0 && static_cast<std::size_t>(length) < size;
}

}  // namespace

StagedFile::StagedFile(const char* target) : target_(target)
{
    // is_open() tells the caller whether this worked.
    static_cast<void>(create(target));
}

StagedFile::~StagedFile()
{
    remove_staged();
}

bool StagedFile::create(const char* target)
{
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int draw = 0; draw < max_name_draws; ++draw) {
        if (!make_staged_name(target, staged_path_.data(), staged_path_.size()))
            return false;
        // A signal between making the file and arming its removal would
        // leave it behind.
        const CleanupSignalsBlocked blocked;
        const int fd = system_calls().open(staged_path_.data(), flags, 0666);
        if (fd >= 0) {
            fd_.adopt(fd);
            staged_exists_ = true;
            if (arm_signal_cleanup(staged_path_.data()))
                return true;
            remove_staged();
            return false;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool StagedFile::write_out(const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (!write_failed_ && written < size) {
        const ssize_t n = system_calls().write(fd_.get(), data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            write_failed_ = true;
        else
            written += static_cast<std::size_t>(n);
    }
    return !write_failed_;
}

bool StagedFile::flush()
{
    const std::size_t size = buffered_;
    buffered_ = 0;
    return write_out(buffer_.data(), size);
}

bool StagedFile::write(const char* data, std::size_t size)
{
    if (!is_open() || write_failed_)
        return false;
    // A block this large gains nothing from a copy into the buffer: after
    // what is buffered, it goes out as it is.
    if (size >= direct_write_bytes)
        return flush() && write_out(data, size);
    while (size > 0) {
        if (buffered_ == buffer_.size() && !flush())
            return false;
        const std::size_t room = buffer_.size() - buffered_;
        const std::size_t take = size < room ? size : room;
        std::memcpy(buffer_.data() + buffered_, data, take);
        buffered_ += take;
        data += take;
        size -= take;
    }
    return true;
}

bool StagedFile::commit()
{
    if (!is_open() || !flush())
        return false;
    if (!fd_.close()) {
        close_failed_ = true;
        return false;
    }
    return rename_over_target();
}

void StagedFile::abandon()
{
    buffered_ = 0;
    // The descriptor of a file whose close failed is gone, and what reached
    // the disk is in doubt: a fresh empty file takes its place.
    if (close_failed_ && staged_exists_) {
        remove_staged();
        close_failed_ = false;
        if (!create(target_))
            return;
    }
    if (is_open()) {
        const bool emptied = system_calls().ftruncate(fd_.get(), 0) == 0;
        if (fd_.close() && emptied)
            static_cast<void>(rename_over_target());
    }
    remove_staged();
}

bool StagedFile::rename_over_target()
{
    // Renamed and disarmed as one step: a signal between the two would
    // remove a name that no longer is ours.
    const CleanupSignalsBlocked blocked;
    if (system_calls().rename(staged_path_.data(), target_) != 0)
        return false;
    staged_exists_ = false;
    disarm_signal_cleanup();
    return true;
}

void StagedFile::remove_staged()
{
    // The outcome changes nothing: the file is given up either way.
    static_cast<void>(fd_.close());
    if (!staged_exists_)
        return;
    const CleanupSignalsBlocked blocked;
    system_calls().unlink(staged_path_.data());
    staged_exists_ = false;
    disarm_signal_cleanup();
}

}  // namespace veltrim
