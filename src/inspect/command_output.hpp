#pragma once

// veltrim-inspect's front end: its complaints, and its outputs written
// whole or not at all.

#include <cstdio>
#include <string>

namespace veltrim::inspect {

// "veltrim-inspect: TEXT" on standard error.  Every complaint goes with a
// failure status, which stands whether or not standard error takes the text.
void complain(const std::string& text);

// "cannot write NAME", with the cause when one is known.
std::string cannot_write(const char* path, const std::string& cause);

// `content` to the output at `path` ("-" standard output).  False, with the
// complaint made, on failure.
[[nodiscard]] bool write_picture(const char* path, const std::string& content);

// `text` on `stream`, flushed and checked; false, with the complaint made
// (naming `stream_name`), when it cannot be written.
[[nodiscard]] bool write_report(const std::string& text, std::FILE* stream,
                                const char* stream_name);

}  // namespace veltrim::inspect
