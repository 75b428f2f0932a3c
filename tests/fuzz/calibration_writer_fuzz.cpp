// Arbitrary bytes as the calibration file, with arbitrary values: the copy
// must hold every chunk that does not mention "power_delta" byte for byte as
// it was, and every chunk that does replaced by the element for the next
// value, or, when the values run out, fail and leave the update file empty.
// Either way the calibration file is untouched and no staged file remains.
//
// Input: one byte for the number of values, one for the start index, four
// bytes for each value's bits, then the calibration file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "calfile/writer/power_delta_writer.hpp"
#include "fuzz/fuzz_files.hpp"
#include "fuzz/plain_copy.hpp"
#include "support/syslog_capture.hpp"

namespace {

using veltrim::FloatSeries;
using veltrim::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t count = data[0] % 32;
    const auto start = static_cast<std::int32_t>(data[1] % 8);
    if (size < 2 + 4 * count)
        return 0;
    FloatSeries values(count);
    if (count > 0)
        std::memcpy(values.data(), data + 2, 4 * count);
    const std::string_view calibration(reinterpret_cast<const char*>(data + 2 + 4 * count),
                                       size - 2 - 4 * count);

    const veltrim::fuzz::PlainCopy plain =
        veltrim::fuzz::plain_copy(calibration, static_cast<std::size_t>(start), values);
    const std::string& expected = plain.copy;
    const bool enough = plain.enough;

    const std::string& source = veltrim::fuzz::scratch_path("calibration.xml");
    const std::string& target = veltrim::fuzz::scratch_path("update.xml");
    veltrim::fuzz::put_file(source, calibration);
    veltrim::fuzz::put_file(target, "the previous update");
    veltrim::test::clear_log();
    const bool written = veltrim::write_power_deltas(source.c_str(), target.c_str(), start, values);

    require(written == enough, "the result does not say whether every mention found a value");
    std::string content;
    require(veltrim::fuzz::get_file(target, content), "the update file is gone");
    require(content == (enough ? expected : std::string()),
            enough ? "the copy differs from the chunk-by-chunk copy"
                   : "a failed copy left something in the update file");
    require(veltrim::fuzz::get_file(source, content) && content == calibration,
            "the calibration file was changed");
    require(veltrim::fuzz::scratch_names() == std::vector<std::string>{"calibration.xml", "update.xml"},
            "a staged file was left behind");

    const std::vector<veltrim::test::LogRecord> log = veltrim::test::logged();
    require(!log.empty() && log[0].message == "Updating Cal File", "the update was not logged");
    require(log.size() == (enough ? 1U : 2U), "the failure was not logged exactly once");
    return 0;
}
