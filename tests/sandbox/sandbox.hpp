#pragma once

// Runs the real veltrim executable at its real paths, inside a private mount
// namespace: fresh tmpfs file systems over /tmp, over the calibration
// directory's parent (or its deepest existing ancestor) and over /dev, where
// a datagram socket of our own at /dev/log receives what the tool sends to
// syslog.  Nothing outside the namespace is touched.

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrim::sandbox {

// The words of VELTRIM_E2E_LAUNCHER, split at white space; none when it is
// unset or empty.
std::vector<std::string> launcher_from_environment();

struct LogLine {
    int priority = 0;  // facility and level, as sent
    std::string ident;
    std::string message;
};

struct FileState {
    enum class Kind { missing, regular, symlink, directory, fifo, other };
    Kind kind = Kind::missing;
    std::string content;  // a regular file's bytes, or a link's target
    mode_t mode = 0;      // permission bits
    uid_t owner = 0;
    nlink_t links = 0;
};

struct Setup {
    std::vector<std::string> arguments;     // after the program name
    std::optional<std::string> calibration; // nothing: no calibration file
    mode_t umask = 022;
    std::size_t tmp_size = 0;               // bytes; 0 leaves tmpfs's default
    bool tmp_read_only = false;
    std::optional<unsigned long> address_space_limit;  // bytes
    std::optional<unsigned long> stack_limit;          // bytes, as ulimit -s sets it
    // How many processors the tool may run on, at most: the first of those
    // the sandbox has, all of them where it has fewer; none: all it has.
    std::optional<unsigned> processor_count;
    // Runs the tool as this user and group instead of root; needs a sandbox
    // made by root.
    std::optional<uid_t> user;
    // Runs inside the sandbox once its files are laid out, before the tool.
    std::function<void()> prepare;
    std::vector<std::string> observe;       // paths reported afterwards
    std::vector<std::string> list;          // directories listed afterwards
    // A command put in front of the executable, such as an emulator or a
    // memory checker: its first word is looked up on PATH before the sandbox
    // hides anything.  It gets the executable as a path that works inside the
    // sandbox and ends in "veltrim" (the tool's syslog identity follows it),
    // and its exit status is taken as the tool's.  Every run follows
    // VELTRIM_E2E_LAUNCHER unless told otherwise.
    std::vector<std::string> launcher = launcher_from_environment();
};

struct Outcome {
    std::string failure;  // why the sandbox itself failed; empty on success
    int exit_status = -1; // -1 when the tool did not exit by itself
    int signal = 0;       // the signal that ended it, if one did
    std::string standard_output;
    std::string standard_error;
    std::vector<LogLine> log;
    std::map<std::string, FileState> files;
    std::map<std::string, std::vector<std::string>> listings;
};

// The text of why no sandbox can be made here, or nothing when one can.
std::optional<std::string> unavailable_reason();

// Runs `executable` in a new sandbox laid out as `setup` says.
Outcome run(const std::string& executable, const Setup& setup);

}  // namespace veltrim::sandbox
