// Runs two builds of the tool on one calibration file, each in its own
// sandbox at the real paths, and checks that they did the same: the same exit
// status, standard output, log lines and update file, byte for byte.  The
// speed comparison uses it to make sure that it times equal work, so the
// first build must actually write an update file.
//
//   veltrim-compare-check <veltrim> <other build> <calibration file> <fs> <taps> <limit>
//
// Exit status: 0 the same, 1 different (or no update written), 2 bad usage,
// 77 no sandbox can be made here (1 instead when VELTRIM_REQUIRE_SANDBOX=1).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using veltrim::sandbox::FileState;
using veltrim::sandbox::Outcome;

bool read_file(const char* path, std::string& content)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    return ::close(fd) == 0 && n == 0;
}

std::string log_text(const Outcome& outcome)
{
    std::string text;
    for (const veltrim::sandbox::LogLine& line : outcome.log) {
        text += '<';
        text += std::to_string(line.priority);
        text += "> ";
        text += line.ident;
        text += ": ";
        text += line.message;
        text += '\n';
    }
    return text;
}

// The first line at which two texts differ, for the report.
std::size_t first_difference_line(const std::string& a, const std::string& b)
{
    std::size_t line = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        line += a[i] == '\n' ? 1 : 0;
    return line;
}

bool same(const char* what, const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::printf("different %s (%zu and %zu bytes, first at line %zu)\n", what, a.size(), b.size(),
                first_difference_line(a, b));
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 7) {
        // Status 2 says it whether or not standard error takes the line.
        (void)std::fputs("usage: veltrim-compare-check <veltrim> <other build> <calibration file> "
                   "<fs> <taps> <limit>\n",
                   stderr);
        return 2;
    }
    if (const auto reason = veltrim::sandbox::unavailable_reason()) {
        const char* required = std::getenv("VELTRIM_REQUIRE_SANDBOX");
        const bool must = required != nullptr && std::strcmp(required, "1") == 0;
        std::printf("%s: no sandbox: %s\n", must ? "failed" : "skipped", reason->c_str());
        return must ? 1 : 77;
    }
    veltrim::sandbox::Setup setup;
    std::string calibration;
    if (!read_file(argv[3], calibration)) {
        std::perror(argv[3]);
        return 2;
    }
    setup.calibration = std::move(calibration);
    setup.arguments.assign(argv + 4, argv + 7);
    setup.observe = {veltrim::updated_cal_path};

    const Outcome first = veltrim::sandbox::run(argv[1], setup);
    const Outcome second = veltrim::sandbox::run(argv[2], setup);
    for (const Outcome* outcome : {&first, &second}) {
        if (!outcome->failure.empty()) {
            std::printf("failed: no sandbox: %s\n", outcome->failure.c_str());
            return 1;
        }
    }
    const FileState& update = first.files.at(veltrim::updated_cal_path);
    const FileState& other_update = second.files.at(veltrim::updated_cal_path);
    if (update.kind != FileState::Kind::regular) {
        std::printf("failed: %s wrote no update file (status %d); pick arguments for which an update is due\n",
                    argv[1], first.exit_status);
        return 1;
    }

    bool equal = true;
    if (first.exit_status != second.exit_status || first.signal != second.signal) {
        std::printf("different exit: status %d signal %d, and status %d signal %d\n", first.exit_status,
                    first.signal, second.exit_status, second.signal);
        equal = false;
    }
    equal = same("standard output", first.standard_output, second.standard_output) && equal;
    equal = same("log", log_text(first), log_text(second)) && equal;
    if (other_update.kind != update.kind || other_update.mode != update.mode) {
        std::printf("different update file kind or mode\n");
        equal = false;
    }
    equal = same("update file", update.content, other_update.content) && equal;
    if (!equal)
        return 1;
    std::printf("same: status %d, %zu log lines, update file of %zu bytes\n", first.exit_status,
                first.log.size(), update.content.size());
    return 0;
}
