#pragma once

#include <array>
#include <cstddef>

#include "common/unique_fd.hpp"

namespace veltrim {

// A new file that takes the place of `target` only once it is complete.
//
// It is created beside the target under an unpredictable name, exclusively
// and without following links, so nothing planted at either name is ever
// written through, and its mode is 0666 less the umask, as fopen(3) would
// give.  commit() renames it over the target: the link that stood there, not
// the file it pointed to, is replaced.  Whatever has not been committed is
// removed again when the object goes out of scope.
class StagedFile {
public:
    explicit StagedFile(const char* target);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    [[nodiscard]] bool is_open() const { return fd_.is_open(); }

    // Appends `size` bytes; false once any write has failed.
    [[nodiscard]] bool write(const char* data, std::size_t size);

    // Writes out what is buffered, closes the file and renames it over the
    // target.  False when any of these fails; the target is then untouched.
    [[nodiscard]] bool commit();

    // Gives up on the content: the target becomes an empty file where it can
    // be replaced, and is left untouched where it cannot.
    void abandon();

private:
    [[nodiscard]] bool create(const char* target);
    [[nodiscard]] bool flush();
    [[nodiscard]] bool write_out(const char* data, std::size_t size);
    [[nodiscard]] bool rename_over_target();
    void remove_staged();

    static constexpr std::size_t max_path = 4096;
    static constexpr std::size_t direct_write_bytes = std::size_t{16} * 1024;

    const char* target_;
    UniqueFd fd_;
    bool write_failed_ = false;
    bool close_failed_ = false;
    bool staged_exists_ = false;
    std::array<char, max_path> staged_path_{};
    std::size_t buffered_ = 0;
    std::array<char, std::size_t{64} * 1024> buffer_;
};

}  // namespace veltrim
