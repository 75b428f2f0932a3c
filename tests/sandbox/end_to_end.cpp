/*
 * Gives the end-to-end tests their common ground: which binary and launcher to use, whether a
 * sandbox can be had, and the texts and log lines to compare. The choices come from environment
 * variables, where an empty value counts as unset. log_of() turns the raw log of a sandbox run
 * into level and text, and reports a wrong facility or identity as a test failure on the way.
 */
#include "sandbox/end_to_end.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace veltrim::e2e {

const char* veltrim_under_test()
{
    const char* chosen = std::getenv("VELTRIM_E2E_BINARY");
    return chosen != nullptr && *chosen != '\0' ? chosen : VELTRIM_INSTALLED;
}

void require_sandbox()
{
    const std::optional<std::string> reason = sandbox::unavailable_reason();
    if (!reason)
        return;
    const char* required = std::getenv("VELTRIM_REQUIRE_SANDBOX");
    // Unset, empty and "0" all lead to the skip below.
    if (required != nullptr && *required != '\0' && std::string(required) != "0")
        FAIL() << "no sandbox, and VELTRIM_REQUIRE_SANDBOX is set: " << *reason;
    GTEST_SKIP() << "no private mount namespace here (" << *reason << ")";
}

std::string read_source_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const std::string& example_calibration()
{
    // Read on the first call and kept. If reading throws, the next call tries again.
    static const std::string content =
        read_source_file(std::string(VELTRIM_EXAMPLES_DIR) + "/calibration.xml");
    return content;
}

void PrintTo(const Logged& line, std::ostream* out)
{
    *out << "<" << line.level << "> \"" << line.message << "\"";
}

std::vector<Logged> log_of(const sandbox::Outcome& outcome)
{
    std::vector<Logged> lines;
    for (const sandbox::LogLine& line : outcome.log) {
        // LOG_FAC gives the facility shifted down by three bits, while LOG_USER is already in
        // place. Priority 11 gives facility 1, and 1 << 3 is 8, which is LOG_USER; its level is 3,
        // LOG_ERR.
        EXPECT_EQ(LOG_FAC(line.priority) << 3, LOG_USER) << line.message;
        EXPECT_EQ(line.ident, "veltrim") << line.message;
        lines.push_back({LOG_PRI(line.priority), line.message});
    }
    return lines;
}

bool put(const char* path, const char* content)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::size_t length = std::strlen(content);
    // A short write counts as a failure and is not continued.
    const bool written = ::write(fd, content, length) == static_cast<ssize_t>(length);
    // close comes first in the expression, so the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && written;
}

std::string test_name(const std::string& description)
{
    std::string name;
    for (const char ch : description)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

std::string shell_quoted(const std::string& word)
{
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string launcher_prefix()
{
    const char* launcher = std::getenv("VELTRIM_E2E_LAUNCHER");
    return launcher == nullptr || *launcher == '\0' ? std::string() : std::string(launcher) + " ";
}

}  // namespace veltrim::e2e
