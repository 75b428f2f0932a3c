#pragma once

// What the tests that run an installed tool in the sandbox share: the copy of
// veltrim under test, the sandbox check every such test starts with, the
// source files they compare with, and the tool's log lines as they must be
// sent.

#include <ostream>
#include <string>
#include <vector>

#include "sandbox/sandbox.hpp"

namespace veltrim::e2e {

// The veltrim these tests run: this build's install, or the copy that
// VELTRIM_E2E_BINARY names, such as the one a package installed.
const char* veltrim_under_test();

// Call from SetUp: where no sandbox can be made, the test is skipped and says
// why, or fails when VELTRIM_REQUIRE_SANDBOX asks for one.
void require_sandbox();

// The bytes of a file of the source tree; a test cannot go on without them.
std::string read_source_file(const std::string& path);

// examples/calibration.xml.
const std::string& example_calibration();

// Writes `content` to `path`, created or emptied, mode 0644; false on any
// failure.  Safe inside the sandbox's `prepare`, before the tool runs.
bool put(const char* path, const char* content);

// `description` as a test's name: every byte but a letter or a digit becomes
// an underscore.
std::string test_name(const std::string& description);

// `word` quoted for sh(1), whatever it holds.
std::string shell_quoted(const std::string& word);

// What runs the tool where it cannot run by itself (qemu for a cross build),
// as words for the shell, each followed by a space; empty for a native build.
std::string launcher_prefix();

// A line veltrim logged: its level, and its text.
struct Logged {
    int level;
    std::string message;
    bool operator==(const Logged&) const = default;
};

void PrintTo(const Logged& line, std::ostream* out);

// The lines of a run, each checked to come with the default facility and the
// identity veltrim, as a tool that never calls openlog sends them.
std::vector<Logged> log_of(const sandbox::Outcome& outcome);

}  // namespace veltrim::e2e
