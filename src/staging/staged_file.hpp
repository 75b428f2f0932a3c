#pragma once

// Staging, below both tools: the file that replaces its target only when
// complete (veltrim's update file, veltrim-inspect's outputs).

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/scratch_memory.hpp"
#include "common/unique_fd.hpp"

namespace veltrim {

// A new file that takes the place of `target` only once it is complete.
//
// Where the file system allows it, the file is made without a name
// (O_TMPFILE) in the target's directory and named only on commit, so that
// however the process dies before then, even by SIGKILL, nothing is left.
// Elsewhere it is created beside the target under an unpredictable name,
// exclusively and without following links, and a signal that would end the
// process removes it first (signal_cleanup.hpp).  Nothing planted at either
// name is ever written through.  Its mode is `mode` less the umask, as
// fopen(3) would give with 0666.  commit() renames it over the target: the
// link that stood there, not the file it pointed to, is replaced.  Whatever
// has not been committed is removed again when the object goes out of scope.
class StagedFile {
public:
    // Whether the file may be made under a name where the file system makes
    // none without: a file made before it is known to be wanted is made
    // unnamed or not at all, so that nothing of it is ever seen.
    enum class Naming { unnamed_or_named, unnamed_only };

    explicit StagedFile(const char* target, mode_t mode = 0666,
                        Naming naming = Naming::unnamed_or_named);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    [[nodiscard]] bool is_open() const { return fd_.is_open(); }

    // Whether the file has no name yet (O_TMPFILE); for tests.
    [[nodiscard]] bool is_unnamed() const { return state_ == State::unnamed; }

    // Appends `size` bytes; false once any write has failed.
    [[nodiscard]] bool write(const char* data, std::size_t size);

    // Sets aside room for the file's first `bytes` bytes before they are
    // written (fallocate(2)), so that the writes only fill it; the room
    // grows, never shrinks.  False when the file system declines, which
    // changes nothing else: the writes then find room as they go.  Called
    // before anything is written, from one thread at a time; the commit cuts
    // off whatever the writes did not fill.
    [[nodiscard]] bool reserve(std::uint64_t bytes);

    // Writes out what is buffered, cuts off room reserved past it, closes
    // the file and renames it over the target.  False when any of these
    // fails; the target is then untouched.
    [[nodiscard]] bool commit();

    // Gives up on the content: the target becomes an empty file where it can
    // be replaced, and is left untouched where it cannot.  Makes a file only
    // to take the place of one whose close failed, and only once: called
    // again, or after a commit, it does nothing.
    void abandon();

private:
    // The life of the file, drawn at the top of staged_file.cpp.
    enum class State {
        none,          // nothing of ours on disk, no descriptor
        unnamed,       // open, without a name
        named,         // open under staged_path_, removed by a signal
        in_doubt,      // its close failed: nothing of ours on disk, and what
                       // reached the disk is unknown
        committed,     // renamed over the target
    };

    void create(Naming naming);
    [[nodiscard]] bool flush();
    [[nodiscard]] bool write_out(const char* data, std::size_t size);
    [[nodiscard]] bool replace_target();
    [[nodiscard]] bool give_name();
    [[nodiscard]] bool draw_name();
    void unlink_staged();
    void remove_staged();

    static constexpr std::size_t max_path = 4096;
    static constexpr std::size_t buffer_bytes = std::size_t{64} * 1024;
    static constexpr std::size_t direct_write_bytes = std::size_t{16} * 1024;

    const char* target_;
    mode_t mode_;
    State state_ = State::none;
    UniqueFd fd_;
    // Whether a signal removes the named file (signal_cleanup.hpp).
    bool armed_ = false;
    bool write_failed_ = false;
    std::array<char, max_path> staged_path_{};
    // Where the staged file's own name starts in staged_path_.
    std::size_t name_at_ = 0;
    std::size_t buffered_ = 0;
    // Bytes written out, and bytes of room reserved, from the file's start.
    std::uint64_t written_ = 0;
    std::uint64_t reserved_ = 0;
    // Whether reserve() ever asked for room, so that the length may differ
    // from what was written.
    bool reserving_ = false;
    // Taken at the first write, so that a file made early holds no memory
    // until it is written; without it every write goes straight to the file.
    std::optional<ScratchBlock> buffer_;
};

}  // namespace veltrim
