// The writer with a system call failing where the input says (open, pread,
// write, close, ftruncate, rename, unlink or getrandom; once, a few times or
// for good; EINTR or a hard error) and with writes cut short.  Whatever
// happens: a success is the whole, correct copy; a failure is logged and
// leaves the update file empty or as it was, never a partial copy; the
// calibration file is never changed; no staged file remains unless removing
// it was the call made to fail; a failed read or write, or a failed close of
// the finished copy, empties the update file; and an interrupted read, write
// or draw of random bytes, being retried, changes nothing at all.
//
// Input: the failing call (one of nine, the ninth none), calls to let pass
// first, a byte of flags, the number of values, four bytes per value, then
// the calibration file.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calfile/writer/power_delta_writer.hpp"
#include "fuzz/fuzz_files.hpp"
#include "fuzz/plain_copy.hpp"
#include "support/failing_system_calls.hpp"
#include "support/syslog_capture.hpp"

namespace {

using veltrim::FloatSeries;
using veltrim::fuzz::require;
using veltrim::test::Call;

constexpr Call calls[] = {Call::open,      Call::pread,  Call::write,  Call::close,
                          Call::ftruncate, Call::rename, Call::unlink, Call::getrandom};

bool retried_on_eintr(Call call)
{
    return call == Call::pread || call == Call::write || call == Call::getrandom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::size_t kind = data[0] % 9;
    const int skip = data[1] % 32;
    const std::uint8_t flags = data[2];
    const std::size_t count = data[3] % 32;
    if (size < 4 + 4 * count)
        return 0;
    FloatSeries values(count);
    if (count > 0)
        std::memcpy(values.data(), data + 4, 4 * count);
    const std::string_view calibration(reinterpret_cast<const char*>(data + 4 + 4 * count),
                                       size - 4 - 4 * count);

    std::optional<veltrim::test::Failure> failure;
    if (kind < 8) {
        const bool interrupted = (flags & 1U) != 0;
        // An interruption is never endless: the calls retry it.
        const int times =
            (flags & 2U) != 0 && !interrupted ? -1 : 1 + static_cast<int>((flags >> 2U) & 3U);
        failure = veltrim::test::Failure{calls[kind], interrupted ? EINTR : EIO, skip, times};
    }
    const std::size_t cap = (flags >> 4U) == 0 ? 0 : std::size_t{1} << ((flags >> 4U) - 1U);

    const veltrim::fuzz::PlainCopy plain = veltrim::fuzz::plain_copy(calibration, 0, values);

    const std::string& source = veltrim::fuzz::scratch_path("calibration.xml");
    const std::string& target = veltrim::fuzz::scratch_path("update.xml");
    const std::string previous = "the previous update";
    veltrim::fuzz::put_file(source, calibration);
    veltrim::fuzz::put_file(target, previous);
    veltrim::test::clear_log();
    bool written = false;
    {
        std::optional<veltrim::test::FailingSystemCalls> failing;
        if (failure)
            failing.emplace(*failure);
        std::optional<veltrim::test::ShortWrites> short_writes;
        if (cap != 0 && !failing)
            short_writes.emplace(cap);
        written = veltrim::write_power_deltas(source.c_str(), target.c_str(), 0, values);
    }

    std::string content;
    require(veltrim::fuzz::get_file(source, content) && content == calibration,
            "the calibration file was changed");
    require(veltrim::fuzz::get_file(target, content), "the update file is gone");
    const std::vector<veltrim::test::LogRecord> log = veltrim::test::logged();
    if (written) {
        require(plain.enough && content == plain.copy, "a success is not the whole, correct copy");
    } else {
        require(content.empty() || content == previous, "a failure left a partial copy");
        require(!log.empty() && log.back().message == "Unable to update cal file",
                "a failure was not logged");
    }
    // Where the update file can still be replaced, a failure empties it.
    if (!written && failure && failure->error == EIO &&
        (failure->call == Call::pread || failure->call == Call::write))
        require(content.empty(), "a failed copy did not empty the update file");
    // The close of the finished copy failing: what it holds is in doubt, and
    // an empty file of its own takes its place.
    if (failure && failure->call == Call::close && failure->skip == 0 && failure->times == 1 &&
        plain.enough)
        require(!written && content.empty(), "a copy whose close failed was not emptied");
    const bool harmless = !failure || (failure->error == EINTR && retried_on_eintr(failure->call));
    if (harmless)
        require(written == plain.enough && (written || content.empty()),
                "an interrupted call that is retried changed the outcome");

    std::vector<std::string> names = veltrim::fuzz::scratch_names();
    if (failure && failure->call == Call::unlink) {
        // Its removal was the call made to fail: clear it for the next input.
        for (const std::string& name : names)
            if (name != "calibration.xml" && name != "update.xml")
                require(std::remove(veltrim::fuzz::scratch_path(name).c_str()) == 0,
                        "cannot clear a staged file");
        names = veltrim::fuzz::scratch_names();
    }
    require(names == std::vector<std::string>{"calibration.xml", "update.xml"},
            "a staged file was left behind");
    return 0;
}
