// Runs veltrim once in a sandbox with a given calibration file at its real
// path and shows everything it did: standard output, exit status, syslog
// lines and the update file.
//
//   veltrim-show-run <veltrim executable> <calibration file> <fs> <taps> <limit>
//
// With VELTRIM_E2E_LAUNCHER set, the executable runs through that command,
// e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu" for an aarch64 build.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/file_paths.hpp"
#include "sandbox/sandbox.hpp"

namespace {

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

// Every byte, NUL included: the copy keeps them, so the view does too.  A
// short write leaves the stream's error flag set, which main checks last.
void print_bytes(const std::string& bytes)
{
    static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), stdout));
}

const char* level_name(int priority)
{
    static const char* const names[] = {"LOG_EMERG", "LOG_ALERT", "LOG_CRIT", "LOG_ERR",
                                        "LOG_WARNING", "LOG_NOTICE", "LOG_INFO", "LOG_DEBUG"};
    return priority < 0 ? "?" : names[priority & 7];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        static_cast<void>(std::fputs(
            "usage: veltrim-show-run <veltrim> <calibration file> [arguments...]\n", stderr));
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

    const veltrim::sandbox::Outcome outcome = veltrim::sandbox::run(argv[1], setup);
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "veltrim-show-run: no sandbox: %s\n", outcome.failure.c_str());
        return 1;
    }

    std::printf("$ veltrim");
    for (const std::string& word : setup.arguments)
        std::printf(" %s", word.c_str());
    std::printf("\n--- standard output\n");
    print_bytes(outcome.standard_output);
    std::printf("--- exit status: %d\n", outcome.exit_status);
    std::printf("--- syslog\n");
    for (const veltrim::sandbox::LogLine& line : outcome.log)
        std::printf("%s %s: %s\n", level_name(line.priority), line.ident.c_str(), line.message.c_str());
    const veltrim::sandbox::FileState& update = outcome.files.at(veltrim::updated_cal_path);
    if (update.kind == veltrim::sandbox::FileState::Kind::regular) {
        std::printf("--- %s (mode %04o)\n", veltrim::updated_cal_path,
                    static_cast<unsigned>(update.mode));
        print_bytes(update.content);
    } else {
        std::printf("--- %s: not written\n", veltrim::updated_cal_path);
    }
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
