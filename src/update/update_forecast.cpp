#include "update/update_forecast.hpp"

#include <cstddef>
#include <string_view>

#include "calfile/input/file_range.hpp"
#include "calfile/input/input_file.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/line_chunks.hpp"
#include "calfile/writer/power_delta_line.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "common/scratch_memory.hpp"
#include "filter/fir_filter.hpp"
#include "update/update_run.hpp"

namespace veltrim {
namespace {

// The values are looked for in the first forecast_bytes of the file, the
// lines judged in the first judged_bytes, through a buffer of scan_bytes.
constexpr std::uint64_t forecast_bytes = std::uint64_t{64} * 1024;
constexpr std::uint64_t judged_bytes = std::uint64_t{16} * 1024;
constexpr std::size_t scan_bytes = std::size_t{16} * 1024;
// Error terms past the filter's delay: with the values of a table that
// needs smoothing, a couple of hundred pass any limit the tool takes.
constexpr std::size_t forecast_terms = 256;
// The shortest line a finite value makes: " <power_delta>0.00</power_delta>\n".
constexpr std::uint64_t shortest_value_line = 33;

// The first values of the file, after `taps` copies of the first one, as
// the run pads them; false when memory or values are short.
bool read_first_values(const InputFile& file, std::uint64_t end, std::size_t tap_count,
                       std::size_t wanted, const ScratchBlock& buffer, FloatSeries& padded)
{
    if (!reserve_if_possible(padded, tap_count + wanted) || buffer.size() == 0)
        return false;
    FileRange first(file.descriptor(), 0, end);
    TaggedTokens tokens(first, buffer.data(), buffer.size(), false);
    float value = 0.0F;
    while (padded.size() < wanted && tokens.next(value))
        padded.push_back(value);
    if (first.failed() || padded.empty())
        return false;
    // Copied out first: it is an element of the series it extends.  Within
    // the capacity reserved, nothing is allocated.
    const float first_value = padded.front();
    padded.insert(padded.begin(), tap_count, first_value);
    return true;
}

// The length of the update file's lines for the whole lines of the file's
// first `end` bytes, scaled up to the file's size.  The k-th mention takes
// filtered[first + k] while there is one, the shortest line after that.
std::uint64_t judge_update_bytes(const InputFile& file, std::uint64_t end,
                                 const FloatSeries& filtered, std::size_t first,
                                 const ScratchBlock& buffer)
{
    FileRange lines(file.descriptor(), 0, end);
    LineChunks chunks(lines, buffer.data(), buffer.size());
    char spare[line_buffer_size];
    char line[line_buffer_size];
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
    std::size_t next = first;
    for (;;) {
        const std::string_view chunk = chunks.next(spare);
        // The last chunk may be cut short by the end of the stretch.
        if (chunk.empty() || chunk.back() != '\n')
            break;
        read_bytes += chunk.size();
        if (!mentions_power_delta(chunk.data(), chunk.size())) {
            written_bytes += chunk.size();
            continue;
        }
        const std::size_t length =
            next < filtered.size() ? format_power_delta_line_at(filtered[next], line) : 0;
        written_bytes += length != 0 ? length : shortest_value_line;
        ++next;
    }
    if (lines.failed() || read_bytes == 0)
        return 0;
    const double ratio = static_cast<double>(written_bytes) / static_cast<double>(read_bytes);
    const auto judged = static_cast<std::uint64_t>(static_cast<double>(file.size_at_open()) * ratio);
    // A little short: the writes find the last of the room themselves,
    // where room too much would be given back again.
    return judged - judged / 64;
}

}  // namespace

UpdateForecast forecast_update(const InputFile& file, const FloatSeries& taps,
                               std::int32_t error_limit)
{
    const std::size_t tap_count = taps.size();
    const std::uint64_t size = file.size_at_open();
    if (!file.is_open() || size == 0 || tap_count == 0)
        return {};
    const std::uint64_t end = size < forecast_bytes ? size : forecast_bytes;
    ScratchBlock buffer(scan_bytes);
    FloatSeries padded;
    const std::size_t delay = tap_count / 2;
    if (!read_first_values(file, end, tap_count, delay + forecast_terms, buffer, padded))
        return {};
    const std::size_t values = padded.size() - tap_count;
    if (values <= delay)
        return {};

    FloatSeries filtered;
    if (!reserve_if_possible(filtered, padded.size()))
        return {};
    filtered.assign(padded.size(), 0.0F);
    // The run's sum starts past the padding and the filter's delay; only
    // the outputs it takes from there are computed.
    const std::size_t first = tap_count + delay;
    fir_filter_outputs(taps, padded, filtered, first, padded.size());
    const float sum = error_summation(padded, filtered, first, values - delay);
    if (!(sum > static_cast<float>(error_limit)))
        return {};
    const std::uint64_t judged_end = size < judged_bytes ? size : judged_bytes;
    return {true, judge_update_bytes(file, judged_end, filtered, first, buffer)};
}

}  // namespace veltrim
