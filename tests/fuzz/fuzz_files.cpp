/*
 * Moves whole files to and from disk through bare system calls, counting bytes so that NULs
 * survive. The paths handed out and the names listed come from one shared directory, made by
 * whichever is asked for first. The file helpers take full paths, so callers go through
 * scratch_path before them.
 */
#include "fuzz/fuzz_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>

#include "support/temp_dir.hpp"

namespace veltrim::fuzz {
namespace {

test::TempDir& scratch()
{
    static test::TempDir directory;
    return directory;
}

}  // namespace

const std::string& scratch_path(std::string_view name)
{
    // A handful of fixed names are used over and over; a map keeps each path
    // where the references handed out point.
    static std::map<std::string, std::string, std::less<>> known;
    // The transparent std::less<> lets this look up a string_view without building a string.
    const auto found = known.find(name);
    if (found != known.end())
        return found->second;
    return known.emplace(std::string(name), scratch().path(name)).first->second;
}

void put_file(const std::string& path, std::string_view content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        property_broken("cannot create a scratch file");
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            property_broken("cannot write a scratch file");
        // After a short write only the rest is sent: 4 of 10 bytes taken leaves 6.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0)
        property_broken("cannot close a scratch file");
}

bool get_file(const std::string& path, std::string& content)
{
    // Cleared before the open, so a missing file does not leave an earlier file's bytes.
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            property_broken("cannot read a scratch file");
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

std::vector<std::string> scratch_names()
{
    return scratch().names();
}

void property_broken(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    // Abort runs no static destructors, so the scratch directory's does not run.
    std::abort();
}

}  // namespace veltrim::fuzz
