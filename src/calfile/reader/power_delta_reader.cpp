/*
 * Collects the tagged values of a calibration file into a series, all of them or none. A read on
 * threads is tried first; when it is not taken or runs short of memory, one plain scan of the
 * tokens does the work. Both paths fall back to the count noted at the start when a read fails.
 */
#include "calfile/reader/power_delta_reader.hpp"

#include <syslog.h>

#include <cstddef>

#include "calfile/input/input_file.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "calfile/reader/tagged_value.hpp"
#include "calfile/reader/threaded_read.hpp"
#include "common/file_paths.hpp"
#include "common/log_line.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

void report_unreadable(const char* path)
{
    log_line(LOG_ERR, "Unable to read cal file %s", path);
}

}  // namespace

std::optional<float> power_delta_value(std::string& token)
{
    // In "<power_delta>1.25</power_delta>" the tag is found at 17, so the first 17 characters are
    // handed on, opening tag included.
    const std::size_t tag = token.find(closing_tag);
    if (tag == std::string::npos)
        return std::nullopt;
    return value_in_front_of_tag(std::string_view(token).substr(0, tag));
}

bool read_power_deltas(FloatSeries& values)
{
    return read_power_deltas(cal_file_path, values);
}

bool read_power_deltas(const char* path, FloatSeries& values)
{
    return read_power_deltas(path, values, 0);
}

bool read_power_deltas(const char* path, FloatSeries& values, std::size_t room_after)
{
    InputFile file(path);
    return read_power_deltas(file, path, values, room_after);
}

bool read_power_deltas(InputFile& file, const char* path, FloatSeries& values,
                       std::size_t room_after, ReadObserver* observer)
{
    if (!file.is_open()) {
        report_unreadable(path);
        return !values.empty();
    }

    // With 3 values already in the series, a failed read cuts it back to 3 and the result is still
    // true.
    const std::size_t kept = values.size();
    const ReadOutcome threaded = read_in_threads(file, values, room_after, observer);
    if (threaded == ReadOutcome::done)
        return !values.empty();
    if (threaded == ReadOutcome::failed) {
        values.resize(kept);
        report_unreadable(path);
        return !values.empty();
    }
    // Short of memory, the plain scan takes what the run's threads held.
    if (threaded == ReadOutcome::short_of_memory)
        retire_helper_threads();

    TaggedTokens tokens(file);
    float value = 0.0F;
    while (tokens.next(value))
        values.push_back(value);

    // A file read only in part is no calibration table: nothing of it counts.
    if (file.failed()) {
        values.resize(kept);
        report_unreadable(path);
    }
    // The reservation comes after the scan, when the number of values read is known.
    values.reserve(values.size() + room_after);
    return !values.empty();
}

}  // namespace veltrim
