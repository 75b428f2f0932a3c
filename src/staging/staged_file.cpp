// The life of a staged file, one state at a time (state_):
//
//               create()
//   none ──────────────────┬─────────────────────────┐
//    │ O_TMPFILE refused   │ O_TMPFILE               │ nothing could be made:
//    ▼                     ▼                         ▼ stays none
//   named (armed) ◀──── unnamed
//    │      give_name()    │      write() in either: appends; a failure is
//    │  (signals blocked   │      remembered and fails commit();
//    │   until the rename) │      reserve() before any write sets room aside
//    └──────────┬──────────┘
//               │ commit() / abandon(): flush (or truncate), close, rename
//      ┌────────┼─────────────────────┐
//      ▼        ▼                     ▼
//  committed  in_doubt             none
//             (the close failed:   (the name could not be given, or the
//              the staged name is   rename failed: the staged name is
//              removed)             removed, the target untouched)
//
// abandon() from in_doubt makes one fresh, empty file and takes it through
// the same steps, so that the target ends empty; from none and committed it
// does nothing, and it never makes a file anywhere else.  It always ends in
// none or committed, so a second call makes nothing.  Beside state_, only
// two flags: armed_ (a signal removes the named file) and write_failed_.  The destructor
// removes whatever of ours is left: an unnamed file goes with its
// descriptor, a named one is unlinked.
//
// A named file exists unarmed only while the cleanup signals are blocked
// (between give_name() and the rename), so that a signal never finds one to
// leave behind; only SIGKILL in those three system calls could.

#include "staging/staged_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/system_calls.hpp"
#include "staging/signal_cleanup.hpp"

namespace veltrim {
namespace {

// A name once taken by someone else is simply drawn again; only an attacker
// who could guess 64 random bits would ever see this many in a row.
constexpr int max_name_draws = 32;

// The longest name a Linux directory takes.
constexpr std::size_t longest_name = 255;
// What the staged name adds to the target's: a dot in front, a dot and 16
// hex digits behind.
constexpr std::size_t staged_name_extra = 18;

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
// `path` and the offset of the part after the directory into `name_at`;
// false when it does not fit.  A name that the additions would take past
// the longest a directory takes is shortened so that the staged name is no
// longer than the target's own, which its directory takes if it takes the
// target.
bool make_staged_name(const char* target, char* path, std::size_t size, std::size_t& name_at)
{
    unsigned char random[8];
    if (!draw_random(random, sizeof random))
        return false;
    const char* slash = std::strrchr(target, '/');
    const int directory_length = slash == nullptr ? 1 : static_cast<int>(slash - target);
    const char* directory = slash == nullptr ? "." : target;
    const char* name = slash == nullptr ? target : slash + 1;
    std::size_t stem = std::strlen(name);
    // Longer than longest_name - staged_name_extra, the name has room for
    // the cut.
    if (stem + staged_name_extra > longest_name)
        stem -= staged_name_extra;
    const int length = std::snprintf(
        path, size, "%.*s/.%.*s.%02x%02x%02x%02x%02x%02x%02x%02x", directory_length, directory,
        static_cast<int>(stem), name, random[0], random[1], random[2], random[3], random[4],
        random[5], random[6], random[7]);
    name_at = static_cast<std::size_t>(directory_length) + 1;
    return length > 0 && static_cast<std::size_t>(length) < size;
}

// Errors by which open(2) says that the directory's file system, or the
// kernel, makes no files without a name.
bool unnamed_files_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

StagedFile::StagedFile(const char* target, mode_t mode, Naming naming)
    : target_(target), mode_(mode)
{
    // is_open() tells the caller whether this worked.
    create(naming);
}

StagedFile::~StagedFile()
{
    remove_staged();
}

bool StagedFile::draw_name()
{
    return make_staged_name(target_, staged_path_.data(), staged_path_.size(), name_at_);
}

void StagedFile::create(Naming naming)
{
    // The name is drawn even for an unnamed file, which takes it on commit:
    // a commit then needs no random bytes that might be missing.
    if (!draw_name())
        return;
    int fd = -1;
    {
        // The directory alone, for a moment: the path up to the separator.
        char& separator = staged_path_[name_at_ - 1];
        const char* directory = name_at_ == 1 ? "/" : staged_path_.data();
        separator = '\0';
        fd = system_calls().open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_);
        separator = '/';
    }
    if (fd >= 0) {
        fd_.adopt(fd);
        state_ = State::unnamed;
        return;
    }
    if (naming == Naming::unnamed_only || !unnamed_files_unsupported(errno))
        return;

    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int draw = 0; draw < max_name_draws; ++draw) {
        if (draw > 0 && !draw_name())
            return;
        // A signal between making the file and arming its removal would
        // leave it behind.
        const CleanupSignalsBlocked blocked;
        fd = system_calls().open(staged_path_.data(), flags, mode_);
        if (fd >= 0) {
            fd_.adopt(fd);
            state_ = State::named;
            armed_ = arm_signal_cleanup(staged_path_.data());
            if (!armed_)
                remove_staged();
            return;
        }
        if (errno != EEXIST)
            return;
    }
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
    written_ += written;
    return !write_failed_;
}

bool StagedFile::flush()
{
    const std::size_t size = buffered_;
    buffered_ = 0;
    // Nothing buffered: there may be no buffer either.
    return size == 0 ? !write_failed_ : write_out(buffer_->data(), size);
}

bool StagedFile::write(const char* data, std::size_t size)
{
    if (!is_open() || write_failed_)
        return false;
    if (!buffer_)
        buffer_.emplace(buffer_bytes);
    // A block this large gains nothing from a copy into the buffer: after
    // what is buffered, it goes out as it is.  Without a buffer, so does
    // every block.
    const std::size_t buffer_size = buffer_->size();
    if (size >= direct_write_bytes || buffer_size == 0)
        return flush() && write_out(data, size);
    while (size > 0) {
        if (buffered_ == buffer_size && !flush())
            return false;
        const std::size_t room = buffer_size - buffered_;
        const std::size_t take = size < room ? size : room;
        std::memcpy(buffer_->data() + buffered_, data, take);
        buffered_ += take;
        data += take;
        size -= take;
    }
    return true;
}

bool StagedFile::reserve(std::uint64_t bytes)
{
    if (!is_open() || bytes <= reserved_)
        return is_open();
    // Without FALLOC_FL_KEEP_SIZE the file's length follows the room, and
    // after a failure part of it may have been set aside all the same: the
    // writes start at the first byte either way, and the commit sets the
    // length they reach.
    reserving_ = true;
    if (system_calls().fallocate(fd_.get(), 0, static_cast<off_t>(reserved_),
                                 static_cast<off_t>(bytes - reserved_)) != 0)
        return false;
    reserved_ = bytes;
    return true;
}

bool StagedFile::commit()
{
    if (!is_open() || !flush())
        return false;
    if (reserving_ &&
        system_calls().ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0)
        return false;
    return replace_target();
}

void StagedFile::abandon()
{
    buffered_ = 0;
    // The descriptor of a file whose close failed is gone, and what reached
    // the disk is in doubt: a fresh empty file takes its place.
    if (state_ == State::in_doubt) {
        state_ = State::none;
        write_failed_ = false;
        written_ = 0;
        reserved_ = 0;
        reserving_ = false;
        create(Naming::unnamed_or_named);
    }
    if (is_open() && system_calls().ftruncate(fd_.get(), 0) == 0)
        static_cast<void>(replace_target());
    remove_staged();
}

bool StagedFile::give_name()
{
    for (int draw = 0; draw < max_name_draws; ++draw) {
        if (draw > 0 && !draw_name())
            return false;
        // Without the capability that AT_EMPTY_PATH asks of older kernels,
        // the descriptor's link in /proc names the file as well.
        int linked = system_calls().linkat(fd_.get(), "", AT_FDCWD, staged_path_.data(),
                                           AT_EMPTY_PATH);
        if (linked != 0 && (errno == ENOENT || errno == EPERM)) {
            char by_descriptor[32];
            static_cast<void>(
                std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", fd_.get()));
            linked = system_calls().linkat(AT_FDCWD, by_descriptor, AT_FDCWD, staged_path_.data(),
                                           AT_SYMLINK_FOLLOW);
        }
        if (linked == 0) {
            state_ = State::named;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool StagedFile::replace_target()
{
    // Named, closed and renamed as one step: no signal comes between giving
    // the file its name and the rename, nor between the rename and
    // disarming, when the name no longer is ours.
    const CleanupSignalsBlocked blocked;
    if (state_ == State::unnamed && !give_name()) {
        // The outcome changes nothing: the file is given up either way.
        static_cast<void>(fd_.close());
        state_ = State::none;
        return false;
    }
    if (!fd_.close()) {
        unlink_staged();
        state_ = State::in_doubt;
        return false;
    }
    if (system_calls().rename(staged_path_.data(), target_) != 0) {
        unlink_staged();
        state_ = State::none;
        return false;
    }
    if (armed_)
        disarm_signal_cleanup();
    armed_ = false;
    state_ = State::committed;
    return true;
}

void StagedFile::unlink_staged()
{
    const CleanupSignalsBlocked blocked;
    // The outcome changes nothing: the file is given up either way.
    static_cast<void>(system_calls().unlink(staged_path_.data()));
    if (armed_)
        disarm_signal_cleanup();
    armed_ = false;
}

void StagedFile::remove_staged()
{
    // The outcome changes nothing: the file is given up either way.
    static_cast<void>(fd_.close());
    if (state_ == State::named)
        unlink_staged();
    if (state_ != State::committed)
        state_ = State::none;
}

}  // namespace veltrim
