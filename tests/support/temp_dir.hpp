#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrim::test {

// A fresh directory of the test's own, removed with everything in it when
// the object goes out of scope.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] std::string path(std::string_view name) const;
    // The names in the directory, sorted.
    [[nodiscard]] std::vector<std::string> names() const;

private:
    std::string root_;
};

// Writes `content` to `path`, replacing what was there.
void write_file(const std::string& path, std::string_view content);

// The bytes of the file at `path`; "<missing>" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace veltrim::test
