/*
 * Gives a test a directory of its own, removed with its contents when the object goes, and helpers
 * that write and read whole files.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltrim::test {

TempDir::TempDir()
{
    // An empty TMPDIR counts as unset; otherwise the directory would land in the file system's
    // root.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/veltrim-test-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    root_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(std::string_view name) const
{
    return root_ + "/" + std::string(name);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        found.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

void write_file(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing here brings out write errors that the stream's destructor would swallow.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace veltrim::test
