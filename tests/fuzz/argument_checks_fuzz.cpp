// Arbitrary argument vectors, the words separated by NUL bytes.  Accepted
// arguments must lie in their ranges and be what strtod and strtol make of
// the texts; a refusal must be the first check that fails, must not depend
// on the arguments after it, and must print exactly two lines: its message
// and the usage line.

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.hpp"
#include "fuzz/fuzz_files.hpp"
#include "update/argument_checks.hpp"

namespace {

using veltrim::fuzz::require;

// Kept in the order of the checks: first_refusal returns an index into this table, so the two must
// change together.
constexpr const char* messages[] = {
    "Invalid number of arguments.\n",
    "Invalid cutoff frequency\n",
    "Invalid number of taps (32-1000)\n",
    "Invalid number of taps. Taps must be even (32-1000)\n",
    "Invalid error limit (1-200)\n",
};

// The index in `messages` of the check that refuses, or -1 when none does,
// worked out with the C library alone.
int first_refusal(int argc, const char* const argv[])
{
    // argc counts the program name, so 4 means three arguments.
    if (argc != 4)
        return 0;
    const float cutoff = static_cast<float>(std::strtod(argv[1], nullptr));
    // Compared after narrowing: 0.99999999 becomes 1.0F and is refused. A text without a number
    // gives 0 and is refused too, while negative values and not-a-number pass.
    if (cutoff == 0.0F || cutoff >= 1.0F)
        return 1;
    // strtol leaves errno alone on success, so an ERANGE left by strtod above would otherwise
    // count against the taps.
    errno = 0;
    // Base 0 takes the base from the prefix: "40" is 40, "0x40" is 64 and "040" is 32.
    const long taps = std::strtol(argv[2], nullptr, 0);
    if (errno == EINVAL || errno == ERANGE || taps < INT32_MIN || taps > INT32_MAX)
        return 2;
    // An even count outside the range, such as 1002, lands here as well; index 2 is only for
    // conversion errors and values beyond 32 bits.
    if (taps % 2 != 0 || taps < 32 || taps > 1000)
        return 3;
    errno = 0;
    const long limit = std::strtol(argv[3], nullptr, 10);
    if (errno == EINVAL || errno == ERANGE || limit < 1 || limit > 200)
        return 4;
    return -1;
}

// What run_command_line prints on standard output for a refused vector.
std::string printed_refusal(int argc, const char* const argv[])
{
    // One memory file serves every call, so it has to be emptied each time.
    static const int capture = ::memfd_create("veltrim-fuzz-stdout", MFD_CLOEXEC);
    require(capture >= 0, "no memory file for standard output");
    // Flushing first keeps earlier output out of the capture. ftruncate does not move the file
    // offset, so without the seek the next text would start after a gap of NUL bytes.
    require(std::fflush(stdout) == 0 && ::ftruncate(capture, 0) == 0 &&
                ::lseek(capture, 0, SEEK_SET) == 0,
            "cannot reset the captured standard output");
    const int saved = ::dup(STDOUT_FILENO);
    require(saved >= 0 && ::dup2(capture, STDOUT_FILENO) == STDOUT_FILENO,
            "cannot capture standard output");
    const int status = veltrim::run_command_line(argc, argv);
    // The flush must come before the descriptor is put back, or text still buffered would go to
    // the real standard output.
    require(std::fflush(stdout) == 0 && ::dup2(saved, STDOUT_FILENO) == STDOUT_FILENO &&
                ::close(saved) == 0,
            "cannot restore standard output");
    require(status == 64, "a refusal did not end with EX_USAGE");

    std::string printed;
    char buffer[512];
    ssize_t n = 0;
    // Writing left the offset at the end of the file; pread takes its own offset and so reads from
    // the start.
    for (off_t offset = 0; (n = ::pread(capture, buffer, sizeof buffer, offset)) > 0; offset += n)
        printed.append(buffer, static_cast<std::size_t>(n));
    return printed;
}

}  // namespace

// Splits the bytes into at most six words after the program name, so vectors with too few and too
// many arguments both occur. The verdict of check_arguments is held to first_refusal; an accepted
// vector ends there, while a refused one goes on to printed_refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words = {"veltrim"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && words.size() < 7) {
        const std::size_t nul = rest.find('\0');
        words.emplace_back(rest.substr(0, nul));
        rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    }
    std::vector<const char*> argv;
    argv.reserve(words.size() + 1);
    // These pointers reach into the strings of words, which must not change from here on.
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    const veltrim::ArgumentCheck check = veltrim::check_arguments(argc, argv.data());
    const int refusal = first_refusal(argc, argv.data());

    if (check.refusal == nullptr) {
        require(refusal == -1, "arguments were accepted that a check refuses");
        const veltrim::UpdateArguments& run = check.arguments;
        require(run.taps % 2 == 0 && run.taps >= 32 && run.taps <= 1000, "taps out of range");
        require(run.error_limit >= 1 && run.error_limit <= 200, "error limit out of range");
        require(run.cutoff != 0.0F && !(run.cutoff >= 1.0F), "cutoff out of range");
        const float cutoff = static_cast<float>(std::strtod(argv[1], nullptr));
        // Bits are compared because an accepted not-a-number would not equal itself.
        require(std::bit_cast<std::uint32_t>(cutoff) == std::bit_cast<std::uint32_t>(run.cutoff),
                "the cutoff is not the float strtod gives");
        require(run.taps == std::strtol(argv[2], nullptr, 0), "taps are not strtol's base 0");
        require(run.error_limit == std::strtol(argv[3], nullptr, 10),
                "the error limit is not strtol's base 10");
        return 0;
    }

    require(refusal >= 0 && std::strcmp(check.refusal, messages[refusal]) == 0,
            "the refusal is not that of the first check that fails");

    // The arguments after the one refused are never looked at.
    if (refusal >= 1) {
        std::vector<const char*> changed = argv;
        // Starts just past the argument refused: 2 for the cutoff, 3 for both tap refusals, 4 for
        // the limit, which leaves nothing to change. The new text would itself be refused, as a
        // tap count or, read in base 10 as 0, as a limit.
        for (int i = refusal == 1 ? 2 : refusal == 4 ? 4 : 3; i < argc; ++i)
            changed[static_cast<std::size_t>(i)] = "0x7fffffffffffffffff";
        const veltrim::ArgumentCheck again = veltrim::check_arguments(argc, changed.data());
        require(again.refusal == check.refusal, "a later argument changed the refusal");
    }

    const std::string printed = printed_refusal(argc, argv.data());
    require(printed == std::string(check.refusal) + veltrim::usage_line,
            "a refusal did not print its message and the usage line");
    std::size_t lines = 0;
    for (const char c : printed)
        lines += c == '\n' ? 1U : 0U;
    require(lines == 2 && printed.back() == '\n', "a refusal did not print exactly two lines");
    return 0;
}
