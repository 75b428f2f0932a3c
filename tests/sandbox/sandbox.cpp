/*
 * Runs an executable in a private mount namespace and brings back what it printed, logged and left
 * on disk. run() opens the executable and forks; the child, run_inside(), lays tmpfs mounts over
 * /tmp, the calibration file's surroundings and /dev, then forks again for the tool. collect()
 * gathers output and log until the tool ends, and the files are inspected while the mounts still
 * exist. The Outcome travels to run() through a pipe, written by encode() and read by decode(). A
 * setup step that fails sends its reason the same way, through give_up().
 */
#include "sandbox/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <string_view>

#include "common/file_paths.hpp"

namespace veltrim::sandbox {
namespace {

// A tool that has not ended by then is taken to hang, and killed.
constexpr auto run_time_limit = std::chrono::seconds(60);

// --- the record stream from the sandbox back to the test -------------------

class Writer {
public:
    // Eight bytes in the machine's own order, which is enough because both ends of the pipe are
    // forks of one process.
    void number(std::int64_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void text(std::string_view value)
    {
        // The length goes first, so a text may hold NUL bytes and newlines: "abc" takes 8 + 3
        // bytes.
        number(static_cast<std::int64_t>(value.size()));
        bytes_.append(value);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads back what Writer wrote. Once a read fails, ok_ stays false, so a caller may read several
// fields and check at the end. It holds a view, so the bytes must outlive it.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    std::int64_t number()
    {
        std::int64_t value = 0;
        if (bytes_.size() < sizeof value) {
            ok_ = false;
            // A count read as 0 ends the loops in decode(), and a length read as 0 gives an empty
            // text.
            return 0;
        }
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_.remove_prefix(sizeof value);
        return value;
    }
    std::string text()
    {
        const std::int64_t size = number();
        // Checked before the cut, so a damaged length cannot ask for more than is left.
        if (size < 0 || static_cast<std::size_t>(size) > bytes_.size()) {
            ok_ = false;
            return {};
        }
        std::string value(bytes_.substr(0, static_cast<std::size_t>(size)));
        bytes_.remove_prefix(static_cast<std::size_t>(size));
        return value;
    }

private:
    std::string_view bytes_;
    bool ok_ = true;
};

// The stream has no field names: the order here is the format, and decode() must read in the same
// order. Each list starts with its number of entries.
void encode(Writer& out, const Outcome& outcome)
{
    out.text(outcome.failure);
    out.number(outcome.exit_status);
    out.number(outcome.signal);
    out.text(outcome.standard_output);
    out.text(outcome.standard_error);
    out.number(static_cast<std::int64_t>(outcome.log.size()));
    for (const LogLine& line : outcome.log) {
        out.number(line.priority);
        out.text(line.ident);
        out.text(line.message);
    }
    out.number(static_cast<std::int64_t>(outcome.files.size()));
    for (const auto& [path, state] : outcome.files) {
        out.text(path);
        out.number(static_cast<std::int64_t>(state.kind));
        out.text(state.content);
        out.number(state.mode);
        out.number(state.owner);
        out.number(static_cast<std::int64_t>(state.links));
    }
    out.number(static_cast<std::int64_t>(outcome.listings.size()));
    for (const auto& [path, names] : outcome.listings) {
        out.text(path);
        out.number(static_cast<std::int64_t>(names.size()));
        for (const std::string& name : names)
            out.text(name);
    }
}

Outcome decode(std::string_view bytes)
{
    Reader in(bytes);
    Outcome outcome;
    outcome.failure = in.text();
    outcome.exit_status = static_cast<int>(in.number());
    outcome.signal = static_cast<int>(in.number());
    outcome.standard_output = in.text();
    outcome.standard_error = in.text();
    // Testing ok() as well as the count stops the loop when the bytes run out, whatever count was
    // announced.
    for (std::int64_t n = in.number(); in.ok() && n > 0; --n) {
        LogLine line;
        line.priority = static_cast<int>(in.number());
        line.ident = in.text();
        line.message = in.text();
        outcome.log.push_back(line);
    }
    for (std::int64_t n = in.number(); in.ok() && n > 0; --n) {
        std::string path = in.text();
        FileState state;
        state.kind = static_cast<FileState::Kind>(in.number());
        state.content = in.text();
        state.mode = static_cast<mode_t>(in.number());
        state.owner = static_cast<uid_t>(in.number());
        state.links = static_cast<nlink_t>(in.number());
        outcome.files[path] = state;
    }
    for (std::int64_t n = in.number(); in.ok() && n > 0; --n) {
        std::string path = in.text();
        std::vector<std::string>& names = outcome.listings[path];
        for (std::int64_t m = in.number(); in.ok() && m > 0; --m)
            names.push_back(in.text());
    }
    // A reason the sandbox sent itself is kept. An empty stream, from a child that died before
    // reporting, also ends up here, since the first text() already fails.
    if (!in.ok() && outcome.failure.empty())
        outcome.failure = "the sandbox's report was cut short";
    return outcome;
}

// --- small checked helpers for the sandbox side ----------------------------

// Reports the step that failed, with its cause, and ends the sandbox.
[[noreturn]] void give_up(int report_fd, const std::string& step)
{
    Outcome outcome;
    // Callers come here straight from the failing step, while errno still tells its cause.
    outcome.failure = step + ": " + std::strerror(errno);
    Writer out;
    encode(out, outcome);
    const std::string& bytes = out.bytes();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(report_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // _exit, not exit: this is a fork of the test process, and exit would run its exit handlers
    // and flush its buffered output a second time.
    _exit(1);
}

// Narrows the calling process to the first `count` processors it may run
// on, or to all of them where it has fewer; false when it cannot.
bool keep_processors(unsigned count)
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    unsigned taken = 0;
    // Processor numbers need not start at 0 or be adjacent: with 2, 3 and 5 allowed and a count of
    // 2, processors 2 and 3 are kept.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    // A count of 0 gives false, as an empty set cannot be applied.
    return taken > 0 && ::sched_setaffinity(0, sizeof kept, &kept) == 0;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A pipe may take part of the bytes, so the rest is offered again until nothing is left.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_file(const std::string& path, std::string_view content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = write_all(fd, content);
    return ::close(fd) == 0 && written;
}

std::string read_all(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a read error both end the loop with what has arrived so far; for the
        // report, decode() notices if something is lacking.
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool make_directories(const std::string& path)
{
    // The search starts at 1 to pass over the root's slash. For "/a/b" it makes "/a", then finds
    // no further slash, takes the whole path and returns.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string parent_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/a/b" gives "/a", and "/a" gives "/" where a plain cut would give an empty string. The path
    // must be absolute.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The deepest directory that exists along `path`: a mount point for it.
std::string deepest_existing(std::string path)
{
    struct stat status {};
    // stat follows links, so a link to a directory counts as one. With "/a" alone existing,
    // "/a/b/c" gives "/a"; the root ends the search at the latest.
    while (path != "/" && (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
        path = parent_of(path);
    return path;
}

bool write_proc(const char* path, const std::string& text)
{
    return write_file(path, text);
}

// A private mount namespace; as an ordinary user, inside a user namespace in
// which that user is root.
bool enter_namespace()
{
    if (::geteuid() == 0)
        return ::unshare(CLONE_NEWNS) == 0;
    // Taken before unshare, because in the new user namespace the ids are unmapped until the maps
    // below are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // The order matters: an ordinary user may write gid_map only after setgroups is denied. For
    // user 1000 the uid map reads "0 1000 1", that is, one id, 0 inside and 1000 outside. No other
    // id exists in the namespace.
    return write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool mount_tmpfs(const std::string& where, const std::string& options, unsigned long flags = 0)
{
    return ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags,
                   options.empty() ? nullptr : options.c_str()) == 0;
}

int bind_log_socket()
{
    // Non-blocking, because drain_log() reads until the queue is empty and would otherwise wait
    // there for the next message.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    // Every user may log, as with the system's own /dev/log.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0666) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "<PRI>Mmm dd hh:mm:ss ident: message", as glibc sends it.
LogLine parse_log_datagram(std::string_view datagram)
{
    LogLine line;
    // What is returned for a datagram of another form: priority -1, no identity, and the whole
    // datagram as the message.
    line.priority = -1;
    line.message = std::string(datagram);
    const std::size_t close = datagram.find('>');
    if (datagram.empty() || datagram[0] != '<' || close == std::string_view::npos)
        return line;
    // strtol needs a terminated string, which a piece of a string_view is not, so the digits are
    // copied first.
    line.priority = static_cast<int>(
        std::strtol(std::string(datagram.substr(1, close - 1)).c_str(), nullptr, 10));
    std::string_view rest = datagram.substr(close + 1);
    // The fifteen characters of "Mmm dd hh:mm:ss" and the space after them. From "<11>Mmm dd
    // hh:mm:ss veltrim: text" this leaves "veltrim: text", which splits into the identity
    // "veltrim" and the message "text".
    constexpr std::size_t timestamp_length = 16;
    if (rest.size() < timestamp_length)
        return line;
    rest.remove_prefix(timestamp_length);
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos)
        return line;
    line.ident = std::string(rest.substr(0, colon));
    line.message = std::string(rest.substr(colon + 2));
    return line;
}

void drain_log(int log_fd, std::vector<LogLine>& log)
{
    char datagram[8192];
    for (;;) {
        // One recv takes one datagram, so messages stay apart; one longer than the buffer is cut.
        const ssize_t n = ::recv(log_fd, datagram, sizeof datagram, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        log.push_back(parse_log_datagram(std::string_view(datagram, static_cast<std::size_t>(n))));
    }
}

FileState observe_file(const std::string& path)
{
    FileState state;
    struct stat status {};
    // lstat looks at a link itself, not at its target. If nothing is there, the state goes back as
    // it was constructed.
    if (::lstat(path.c_str(), &status) != 0)
        return state;
    // Drops the file type and keeps the permissions with the set-id and sticky bits.
    state.mode = status.st_mode & 07777;
    state.owner = status.st_uid;
    state.links = status.st_nlink;
    if (S_ISREG(status.st_mode)) {
        state.kind = FileState::Kind::regular;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            state.content = read_all(fd);
            ::close(fd);
        }
    } else if (S_ISLNK(status.st_mode)) {
        state.kind = FileState::Kind::symlink;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminator, so the length comes from its result.
        if (n > 0)
            state.content.assign(target, static_cast<std::size_t>(n));
    } else if (S_ISDIR(status.st_mode)) {
        state.kind = FileState::Kind::directory;
    } else if (S_ISFIFO(status.st_mode)) {
        // The fifo is not opened: opening one for reading waits until a writer comes.
        state.kind = FileState::Kind::fifo;
    } else {
        state.kind = FileState::Kind::other;
    }
    return state;
}

std::vector<std::string> list_directory(const std::string& path)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    // readdir promises no order, and tests compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the tool's output and its log until it ends, killing it when it
// runs too long.
void collect(pid_t tool, int out_fd, int err_fd, int log_fd, Outcome& outcome)
{
    const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
    // Both outputs and the log are watched together. Reading one to its end first could leave the
    // tool stuck on another that is full.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {log_fd, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.standard_output, &outcome.standard_error};
    bool killed = false;
    // Ends when both outputs reach end of file, which needs all copies of their write ends closed,
    // those in processes the tool started included.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(tool, SIGKILL);
            killed = true;
        }
        // Before the kill, poll waits no longer than the time left, so a silent tool is still
        // stopped at the deadline. After it, poll wakes once a second while the outputs come to
        // their end.
        if (::poll(fds, 3, killed ? 1000 : static_cast<int>(std::max<long>(left.count(), 1))) < 0 &&
            errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone,
            // and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll passes over negative descriptors, and the loop condition counts them as
                // finished.
                fds[i].fd = -1;
            }
        }
        // Drained while the tool runs, since a full datagram queue would make its next syslog call
        // wait.
        if (fds[2].revents != 0)
            drain_log(log_fd, outcome.log);
    }
    int status = 0;
    while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        outcome.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    // Messages sent after the last poll are still queued. The tool has been reaped, so this pass
    // picks up its remaining ones.
    drain_log(log_fd, outcome.log);
}

// The launcher's own directory, away from the /tmp that the tests fill, make
// read-only or observe: it holds the link through which the launcher finds
// the executable (named as the tool is, since its syslog identity comes from
// the name it is started under) and, as TMPDIR, the launcher's scratch files.
constexpr char launcher_directory[] = "/dev/launcher";
constexpr char launched_path[] = "/dev/launcher/veltrim";

// The launcher's first word as an absolute path, looked up as execvp would.
std::optional<std::string> find_command(const std::string& name)
{
    // A name with a slash is used as it stands, without a search.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    const std::string_view directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        // For the last entry find gives npos, which min turns into the end of the text, so it is
        // handled like the others.
        const std::size_t colon = std::min(directories.find(':', start), directories.size());
        std::string directory(directories.substr(start, colon - start));
        // An empty entry stands for the current directory: "/usr/bin::/bin" searches /usr/bin,
        // then ".", then /bin.
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == directories.size())
            return std::nullopt;
        start = colon + 1;
    }
}

// Child side of run(): builds the sandbox, runs the tool, reports.
[[noreturn]] void run_inside(int report_fd, int executable_fd, const Setup& setup,
                             const std::vector<std::string>& launcher)
{
    if (!enter_namespace())
        give_up(report_fd, "entering a private mount namespace");
    // A new mount namespace keeps the propagation of the old one. Where / is shared, the mounts
    // below would otherwise appear on the host too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        give_up(report_fd, "making the mounts private");

    std::string tmp_options = "mode=1777";
    // With tmp_size 0 no size is passed, and the kernel's default limit applies.
    if (setup.tmp_size != 0)
        tmp_options += ",size=" + std::to_string(setup.tmp_size);
    if (!mount_tmpfs("/tmp", tmp_options))
        give_up(report_fd, "mounting /tmp");

    // A tmpfs over / would hide the system the tool runs on.
    const std::string calibration_directory = parent_of(cal_file_path);
    // The search starts one level above the calibration directory, so that directory is made
    // afresh in the tmpfs even if the system has one. Whatever else lies below the mount point is
    // hidden from the tool.
    const std::string mount_point = deepest_existing(parent_of(calibration_directory));
    if (mount_point == "/") {
        // No system call failed here, so errno is set by hand for the message give_up() builds.
        errno = ENOENT;
        give_up(report_fd, "no directory on the way to " + calibration_directory + " to mount over");
    }
    if (!mount_tmpfs(mount_point, "mode=0755") || !make_directories(calibration_directory))
        give_up(report_fd, "laying out " + calibration_directory);
    if (setup.calibration && !write_file(cal_file_path, *setup.calibration))
        give_up(report_fd, "writing the calibration file");

    // Has to come before bind_log_socket(), so that the socket is made in this /dev and not in the
    // system's. The tmpfs starts empty, so the tool finds no device nodes such as /dev/null.
    if (!mount_tmpfs("/dev", "mode=0755"))
        give_up(report_fd, "mounting /dev");
    const int log_fd = bind_log_socket();
    if (log_fd < 0)
        give_up(report_fd, "binding /dev/log");
    // The chmod is needed because the umask trims the mode given to mkdir, and a tool running as
    // another user must be able to write here. The link goes through /proc/self, so it leads to
    // the executable just in processes that inherited the descriptor.
    if (!launcher.empty() &&
        (::mkdir(launcher_directory, 0700) != 0 || ::chmod(launcher_directory, 01777) != 0 ||
         ::symlink(("/proc/self/fd/" + std::to_string(executable_fd)).c_str(), launched_path) != 0))
        give_up(report_fd, "linking the executable for the launcher");

    ::umask(setup.umask);
    // Runs with setup.umask in force and the calibration file in place, and while /tmp can still
    // be written, even if it is made read-only next.
    if (setup.prepare)
        setup.prepare();
    // A remount replaces the mount's flags, so nosuid and nodev are given again to keep them.
    if (setup.tmp_read_only &&
        ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        give_up(report_fd, "making /tmp read-only");

    int out_pipe[2];
    int err_pipe[2];
    // The tool's standard input. Nothing is written to it and all write ends get closed, so a tool
    // that reads it meets end of file at once.
    int in_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(in_pipe, O_CLOEXEC) != 0)
        give_up(report_fd, "making pipes");

    std::vector<std::string> words = launcher;
    // The tool's own name without a launcher. With launcher words "/bin/l" and "-q" and the
    // argument "a", the command is "/bin/l -q /dev/launcher/veltrim a".
    words.push_back(launcher.empty() ? "veltrim" : launched_path);
    words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // argv points into the strings in words, so words must not change from here until the exec.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string tmpdir_variable = std::string("TMPDIR=") + launcher_directory;

    const pid_t tool = ::fork();
    if (tool < 0)
        give_up(report_fd, "starting the tool");
    if (tool == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // The limits are set after the fork, so they bind the tool and not the process that
        // collects its output.
        if (setup.address_space_limit) {
            const rlimit limit = {*setup.address_space_limit, *setup.address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (setup.stack_limit) {
            const rlimit limit = {*setup.stack_limit, *setup.stack_limit};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0)
                _exit(125);
        }
        // Failures between fork and exec show up as the tool's exit status, not as
        // Outcome::failure: 125 for the stack limit or the processors, 126 for the user, 127 for
        // the exec.
        if (setup.processor_count && !keep_processors(*setup.processor_count))
            _exit(125);
        // Groups and group id go first, as setuid gives up the right to change them. The user's
        // number serves as the group id too.
        if (setup.user && (::setgroups(0, nullptr) != 0 || ::setgid(*setup.user) != 0 ||
                           ::setuid(*setup.user) != 0))
            _exit(126);
        char path_variable[] = "PATH=/usr/local/bin:/usr/bin:/bin";
        // The tool sees PATH alone, or PATH and TMPDIR under a launcher, and nothing of the test's
        // environment. Without a launcher the first null ends the list early.
        char* envp[] = {path_variable, launcher.empty() ? nullptr : tmpdir_variable.data(), nullptr};
        // Runs the open descriptor itself, as the executable's path may be hidden by the mounts.
        // Under a launcher, close-on-exec is cleared instead, since the link needs the descriptor
        // to survive the exec.
        if (launcher.empty()) {
            ::execveat(executable_fd, "", argv.data(), envp, AT_EMPTY_PATH);
        } else if (::fcntl(executable_fd, F_SETFD, 0) == 0) {
            // The launcher, and whatever it starts, opens the executable
            // through this descriptor.
            ::execve(argv[0], argv.data(), envp);
        }
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    Outcome outcome;
    // The write ends were closed just above; with a copy still open here, collect() would not see
    // end of file.
    collect(tool, out_pipe[0], err_pipe[0], log_fd, outcome);
    // Done after the tool has ended and from inside the namespace, because the tmpfs mounts are
    // not visible to run().
    for (const std::string& path : setup.observe)
        outcome.files[path] = observe_file(path);
    for (const std::string& path : setup.list)
        outcome.listings[path] = list_directory(path);

    Writer out;
    encode(out, outcome);
    _exit(write_all(report_fd, out.bytes()) ? 0 : 1);
}

}  // namespace

std::vector<std::string> launcher_from_environment()
{
    std::vector<std::string> words;
    const char* text = std::getenv("VELTRIM_E2E_LAUNCHER");
    if (text == nullptr)
        return words;
    std::string word;
    for (const char* c = text;; ++c) {
        // The terminator is handled like a space, so the last word is stored before returning.
        // Runs of spaces add no empty words, and quotes have no special meaning: " a  b" gives "a"
        // and "b".
        if (*c == '\0' || std::isspace(static_cast<unsigned char>(*c))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*c == '\0')
                return words;
        } else {
            word += *c;
        }
    }
}

std::optional<std::string> unavailable_reason()
{
    // Tried once per process, and the answer kept for later calls.
    static const std::optional<std::string> reason = [] {
        Setup setup;
        // A launcher, such as an emulator, may not run this machine's /bin/true.
        setup.launcher.clear();
        const Outcome outcome = run("/bin/true", setup);
        // Just the sandbox's own failure counts here; the exit status of /bin/true is not looked
        // at.
        return outcome.failure.empty() ? std::nullopt : std::optional<std::string>(outcome.failure);
    }();
    return reason;
}

Outcome run(const std::string& executable, const Setup& setup)
{
    Outcome outcome;
    std::vector<std::string> launcher = setup.launcher;
    if (!launcher.empty()) {
        const std::optional<std::string> command = find_command(launcher.front());
        if (!command) {
            outcome.failure = "launcher " + launcher.front() + " not found on PATH";
            return outcome;
        }
        launcher.front() = *command;
    }
    // Opened before the sandbox hides the build tree, which may lie in /tmp.
    const int executable_fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable_fd < 0) {
        outcome.failure = "opening " + executable + ": " + std::strerror(errno);
        return outcome;
    }
    int report[2];
    // Close-on-exec keeps the report pipe out of the tool, where a process left running could hold
    // it open and keep read_all() waiting.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        outcome.failure = std::string("making a pipe: ") + std::strerror(errno);
        ::close(executable_fd);
        return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // Does not return, so the code below runs in the parent alone.
        run_inside(report[1], executable_fd, setup, launcher);
    }
    ::close(report[1]);
    ::close(executable_fd);
    if (child < 0) {
        ::close(report[0]);
        outcome.failure = std::string("fork: ") + std::strerror(errno);
        return outcome;
    }
    // Read before waiting: a report larger than the pipe holds would block the child, and waiting
    // for it first would then last forever. The parent's own write end is closed above, or the
    // read would find no end.
    const std::string bytes = read_all(report[0]);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome = decode(bytes);
    // A report cut short has its reason already, so this one is for a complete report from a
    // process that did not exit with 0.
    if (outcome.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        outcome.failure = "the sandbox ended abnormally";
    return outcome;
}

}  // namespace veltrim::sandbox
