#pragma once

// veltrim-inspect's findings: veltrim's reader and writer scans run over a
// table, each telling on which line what it finds stands.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calfile/input/byte_input.hpp"
#include "calfile/input/file_range.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "calfile/writer/line_chunks.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/power_delta_mention.hpp"

namespace veltrim::inspect {

// The bytes of a file read by position from its start, counted.
class CountedRange final : public ByteInput {
public:
    explicit CountedRange(int fd) : range_(fd, 0, FileRange::no_end) {}
    [[nodiscard]] std::size_t read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::uint64_t count() const { return count_; }
    [[nodiscard]] bool failed() const { return range_.failed(); }

private:
    FileRange range_;
    std::uint64_t count_ = 0;
};

// The line, from 1, on which a byte offset of the file lies, for offsets
// asked in increasing order: the newlines before it are counted once.
class LineOfOffset {
public:
    explicit LineOfOffset(int fd);
    [[nodiscard]] std::uint64_t line_at(std::uint64_t offset);
    [[nodiscard]] bool failed() const { return input_.failed(); }

private:
    CountedRange input_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t offset_ = 0;  // of buffer_[position_]
    std::uint64_t line_ = 1;
};

// The values veltrim's reader finds (its own token scan), each with the line
// its closing tag stands on.
class ReadValueLines {
public:
    explicit ReadValueLines(int fd);
    ReadValueLines(const ReadValueLines&) = delete;
    ReadValueLines& operator=(const ReadValueLines&) = delete;

    // The next value's line; false at the end of the table.
    [[nodiscard]] bool next(std::uint64_t& line);
    [[nodiscard]] bool failed() const { return input_.failed() || lines_.failed(); }

private:
    CountedRange input_;
    TaggedTokens tokens_;
    LineOfOffset lines_;
};

// The chunks veltrim's writer replaces (its own chunking and its own test
// for a mention), each with the line it belongs to.
class ReplacedLines {
public:
    explicit ReplacedLines(int fd);
    ReplacedLines(const ReplacedLines&) = delete;
    ReplacedLines& operator=(const ReplacedLines&) = delete;

    // The next replaced chunk's line; false at the end of the table.
    [[nodiscard]] bool next(std::uint64_t& line);
    [[nodiscard]] bool failed() const { return input_.failed(); }

private:
    CountedRange input_;
    std::vector<char> buffer_;
    LineChunks chunks_;
    char spare_[line_buffer_size] = {};
    std::uint64_t line_ = 1;
};

}  // namespace veltrim::inspect
