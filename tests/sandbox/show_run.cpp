// Runs veltrim once in a sandbox with a given calibration file at its real
// path and shows everything it did: standard output, exit status, syslog
// lines and the update file, then a one-line verdict.
//
//   veltrim-show-run [--brief] <veltrim executable> <calibration file> <fs> <taps> <limit>
//
// The update file is shown whole, every byte of it; with --brief a long one
// is shown as its first and last lines with the count of those between.
// With VELTRIM_E2E_LAUNCHER set, the executable runs through that command,
// e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu" for an aarch64 build.
// Exits 0 when the run could be shown, whatever veltrim's own status.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using veltrim::sandbox::LogLine;
using veltrim::sandbox::Outcome;

// A brief view shows this many lines at each end of a longer update file.
constexpr std::size_t brief_end_lines = 5;

bool read_file(const char* path, std::string& content)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    return ::close(fd) == 0 && n == 0;
}

// Every byte, NUL included: the copy keeps them, so the view does too.  A
// short write leaves the stream's error flag set, which main checks last.
void print_bytes(std::string_view bytes)
{
    static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), stdout));
}

// The lines of `text`, each with its newline; the last may lack one.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

void print_update_file(std::string_view content, bool brief)
{
    const std::vector<std::string_view> lines = lines_of(content);
    if (!brief || lines.size() <= 3 * brief_end_lines) {
        print_bytes(content);
        return;
    }
    for (std::size_t i = 0; i < brief_end_lines; ++i)
        print_bytes(lines[i]);
    std::printf("... %zu lines not shown (%zu in all; --full shows them) ...\n",
                lines.size() - 2 * brief_end_lines, lines.size());
    for (std::size_t i = lines.size() - brief_end_lines; i < lines.size(); ++i)
        print_bytes(lines[i]);
    if (lines.back().back() != '\n')
        std::printf("\n(no newline at the end of the file)\n");
}

const char* level_name(int priority)
{
    static const char* const names[] = {"LOG_EMERG", "LOG_ALERT", "LOG_CRIT", "LOG_ERR",
                                        "LOG_WARNING", "LOG_NOTICE", "LOG_INFO", "LOG_DEBUG"};
    return priority < 0 ? "?" : names[priority & 7];
}

// The first log line that starts with `prefix`, or nothing.
const LogLine* logged(const Outcome& outcome, std::string_view prefix)
{
    for (const LogLine& line : outcome.log)
        if (std::string_view(line.message).substr(0, prefix.size()) == prefix)
            return &line;
    return nullptr;
}

// What came of the run, in one line, from what veltrim showed of it.
std::string verdict(const Outcome& outcome, const std::vector<std::string>& arguments)
{
    if (outcome.signal != 0)
        return std::string("veltrim was ended by signal ") + sigabbrev_np(outcome.signal) +
               ": nothing is left in /tmp inside the sandbox but what it had committed";
    const LogLine* sum = logged(outcome, "Error Summation ");
    const std::string limit = arguments.size() == 3 ? arguments[2] : "the limit";
    switch (outcome.exit_status) {
    case 64: {
        const std::string_view output = outcome.standard_output;
        return "an argument was refused (status 64): " +
               std::string(output.substr(0, output.find('\n')));
    }
    case 71:
        return "memory ran out (status 71): nothing was written";
    case 74:
        return (sum != nullptr ? sum->message + " > " + limit + ", but the" : std::string("The")) +
               " update file could not be written (status 74)";
    case 0:
        break;
    default:
        return "veltrim ended with status " + std::to_string(outcome.exit_status);
    }
    if (sum == nullptr)
        return logged(outcome, "Unable to read cal file") != nullptr
                   ? "the calibration file could not be read: nothing was written"
                   : "no power_delta value was read (write each element whole on a line of its "
                     "own): nothing was written";
    if (logged(outcome, "Updating Cal File") != nullptr)
        return sum->message + " > " + limit + ": update written to " + veltrim::updated_cal_path +
               " inside the sandbox";
    return sum->message + " is not above " + limit + ": no update due, nothing written";
}

// Why there is no sandbox, and what would give one.
void explain_no_sandbox(const std::string& failure)
{
    std::fprintf(stderr, "veltrim-show-run: no sandbox: %s\n", failure.c_str());
    if (::geteuid() == 0) {
        static_cast<void>(std::fputs("veltrim-show-run: even as root no private mount namespace could be made:\n"
                   "    a container without CAP_SYS_ADMIN cannot make one; run this on the host,\n"
                   "    or in a container started with that capability.\n",
                   stderr));
        return;
    }
    static_cast<void>(std::fputs("veltrim-show-run: the run needs a private mount namespace, which needs root or\n"
               "    unprivileged user namespaces, and this machine gives neither to this user.\n"
               "    Run it as root (sudo), or enable user namespaces, as root:\n"
               "        sysctl -w user.max_user_namespaces=15000\n"
               "        sysctl -w kernel.unprivileged_userns_clone=1   (where the kernel has it)\n"
               "        sysctl -w kernel.apparmor_restrict_unprivileged_userns=0   (Ubuntu 23.10+)\n",
               stderr));
}

}  // namespace

int main(int argc, char* argv[])
{
    bool brief = false;
    if (argc > 1 && std::strcmp(argv[1], "--brief") == 0) {
        brief = true;
        --argc;
        ++argv;
    }
    if (argc < 3) {
        static_cast<void>(std::fputs(
            "usage: veltrim-show-run [--brief] <veltrim> <calibration file> [arguments...]\n",
            stderr));
        return 2;
    }
    veltrim::sandbox::Setup setup;
    std::string calibration;
    if (!read_file(argv[2], calibration)) {
        std::perror(argv[2]);
        return 1;
    }
    setup.calibration = calibration;
    setup.arguments.assign(argv + 3, argv + argc);
    setup.observe = {veltrim::updated_cal_path};

    const Outcome outcome = veltrim::sandbox::run(argv[1], setup);
    if (!outcome.failure.empty()) {
        explain_no_sandbox(outcome.failure);
        return 1;
    }

    std::printf("$ veltrim");
    for (const std::string& word : setup.arguments)
        std::printf(" %s", word.c_str());
    std::printf("\n--- standard output\n");
    if (outcome.standard_output.empty())
        std::printf("(empty)\n");
    else
        print_bytes(outcome.standard_output);
    // As a shell reports it: 128 and the number of the signal that ended it.
    std::printf("--- exit status: %d\n",
                outcome.signal != 0 ? 128 + outcome.signal : outcome.exit_status);
    std::printf("--- syslog\n");
    for (const LogLine& line : outcome.log)
        std::printf("%s %s: %s\n", level_name(line.priority), line.ident.c_str(), line.message.c_str());
    const veltrim::sandbox::FileState& update = outcome.files.at(veltrim::updated_cal_path);
    if (update.kind == veltrim::sandbox::FileState::Kind::regular) {
        std::printf("--- %s (mode %04o)\n", veltrim::updated_cal_path,
                    static_cast<unsigned>(update.mode));
        print_update_file(update.content, brief);
    } else {
        std::printf("--- %s: not written\n", veltrim::updated_cal_path);
    }
    std::printf("--- verdict\n%s\n", verdict(outcome, setup.arguments).c_str());
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
