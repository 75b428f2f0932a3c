/*
 * Sends pictures and reports out, turning a failed write into one complaint on standard error and
 * a false return for the caller.
 */
#include "inspect/command_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inspect/output_file.hpp"
#include "inspect/reports/report_text.hpp"

namespace veltrim::inspect {

void complain(const std::string& text)
{
    (void)std::fputs(("veltrim-inspect: " + text + "\n").c_str(), stderr);
}

std::string cannot_write(const char* path, const std::string& cause)
{
    return "cannot write " + text_escaped(path) + cause;
}

bool write_picture(const char* path, const std::string& content)
{
    OutputFile file(path);
    // finish() has to succeed too before the picture counts as written, and is not called after a
    // failed write.
    if (!file.write(content.data(), content.size()) || !file.finish()) {
        complain(cannot_write(path, file.failure()));
        return false;
    }
    return true;
}

bool write_report(const std::string& text, std::FILE* stream, const char* stream_name)
{
    // fputs may only fill the buffer, so the flush brings a late error out here.
    if (std::fputs(text.c_str(), stream) < 0 || std::fflush(stream) != 0 ||
        std::ferror(stream) != 0) {
        complain(std::string("cannot write the report to ") + stream_name + ": " +
                 std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace veltrim::inspect
