#pragma once

// veltrim-inspect's findings: the quick look that tells a table without any
// finding, spread over threads, and its parts for PlainLineWatch.

#include <cstddef>
#include <cstdint>

namespace veltrim::inspect {

// True when every line of the `size` bytes of the file open at `fd` that
// mentions "power_delta" is a plain element line (is_plain_element_line):
// then the table has no finding of any kind.  The file is cut into
// stretches at line starts, looked at by up to `threads` threads at once.
// False too when a read fails; LineFindings then tells the rest.  A stretch
// is `stretch_bytes` long, the last one running to the end of the file.
inline constexpr std::uint64_t default_stretch_bytes = std::uint64_t{1} << 20;
bool only_plain_mentions(int fd, std::uint64_t size, std::size_t threads,
                         std::uint64_t stretch_bytes = default_stretch_bytes);

// The same check over the lines in [begin, end), held in memory: the first
// starts at begin, the last may lack its newline.
bool whole_lines_are_plain(const char* begin, const char* end);

// The same over the lines of the file at `fd` that start in [begin, end),
// on the calling thread: the first is the one after the newline at or after
// begin - 1 (the first of the file when begin is 0), the last may run on
// past end.  False when a read fails.
bool lines_are_plain(int fd, std::uint64_t begin, std::uint64_t end);

}  // namespace veltrim::inspect
