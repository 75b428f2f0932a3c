#pragma once

// What the fuzz targets share: a scratch directory of their own for the
// files the code under test reads and writes, and a plain, byte-exact way
// to put bytes there and get them back.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace veltrim::fuzz {

// The process's scratch directory, made on first use and removed at exit.
const std::string& scratch_path(std::string_view name);

// Replaces the file at `path` with `content`; aborts when it cannot, since
// an input that was never written would prove nothing.
void put_file(const std::string& path, std::string_view content);

// The bytes of the file at `path`; nothing when it is missing.
bool get_file(const std::string& path, std::string& content);

// The names in the scratch directory, sorted.
std::vector<std::string> scratch_names();

// Stops the run with `what` on standard error: libFuzzer keeps the input.
[[noreturn]] void property_broken(const char* what);

inline void require(bool holds, const char* what)
{
    if (!holds)
        property_broken(what);
}

}  // namespace veltrim::fuzz
