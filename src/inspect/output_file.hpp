#pragma once

// One output file of veltrim-inspect, written as what stands at its name
// calls for.

#include <cstddef>
#include <memory>
#include <string>

#include "calfile/writer/power_delta_writer.hpp"
#include "common/unique_fd.hpp"
#include "staging/staged_file.hpp"

namespace veltrim::inspect {

// One output of veltrim-inspect (--output, --svg), written the way its name
// calls for:
//
//   what stands at the name         how it is written
//   nothing, or a regular file      staged beside it (StagedFile), renamed
//                                   over the name only once complete
//   a FIFO, a character device, a   opened as it is (O_WRONLY | O_NOCTTY,
//   terminal, a socket's or pipe's  never created, truncated or renamed)
//   /dev/stdout                     and written directly
//   "-"                             standard output, written directly
//   a block device                  not written at all
//
//   opened --write()*--> finish() true:  complete
//             \                \--> finish() false: failed
//              \--> destroyed unfinished: given up
//
// Failed or given up, a staged output leaves the name exactly as it was
// (the staged copy is removed, never put in its place); a direct one has
// received what was written before the failure.
class OutputFile final : public CopySink {
public:
    explicit OutputFile(const char* path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    [[nodiscard]] bool is_open() const;

    // Appends `size` bytes; false once any write has failed.
    [[nodiscard]] bool write(const char* data, std::size_t size) override;

    // Staged: writes out, closes and renames over the name.  Direct: closes.
    // False when any of it fails.
    [[nodiscard]] bool finish();

    // Why the output failed, when that is known: "" or ": <reason>", to
    // follow the output's name in a message.
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    [[nodiscard]] bool open_direct(const char* path);
    void fail(int error);

    std::unique_ptr<StagedFile> staged_;
    UniqueFd direct_;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace veltrim::inspect
