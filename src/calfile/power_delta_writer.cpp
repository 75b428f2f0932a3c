#include "calfile/power_delta_writer.hpp"

#include <syslog.h>

#include <cstddef>

#include "calfile/input_file.hpp"
#include "calfile/line_chunks.hpp"
#include "calfile/power_delta_line.hpp"
#include "calfile/staged_file.hpp"
#include "common/file_paths.hpp"

namespace veltrim {
namespace {

bool report_failure()
{
    syslog(LOG_ERR, "Unable to update cal file");
    return false;
}

// Copies `source` into `update`, replacing each chunk that mentions
// "power_delta" by the line for the next value.  False on a read or write
// error, and when a mention finds no value left.
bool copy_with_replacements(InputFile& source, StagedFile& update,
                            std::int32_t start_index, const FloatSeries& values)
{
    LineChunks chunks(source);
    char line[line_buffer_size];
    std::int64_t next = start_index;
    const auto value_count = static_cast<std::int64_t>(values.size());
    for (;;) {
        const std::string_view chunk = chunks.next(line);
        if (chunk.empty())
            return !source.failed();
        if (!mentions_power_delta(chunk.data(), chunk.size())) {
            if (!update.write(chunk.data(), chunk.size()))
                return false;
            continue;
        }
        if (next < 0 || next >= value_count)
            return false;
        const std::size_t length =
            format_power_delta_line(values[static_cast<std::size_t>(next)], line);
        ++next;
        if (length == 0 || !update.write(line, length))
            return false;
    }
}

}  // namespace

bool write_power_deltas(std::int32_t start_index, const FloatSeries& values)
{
    return write_power_deltas(cal_file_path, updated_cal_path, start_index, values);
}

bool write_power_deltas(const char* source_path, const char* target_path,
                        std::int32_t start_index, const FloatSeries& values)
{
    // Both are opened before either is judged: an update file that can be
    // made is emptied even when there is nothing to copy into it.
    InputFile source(source_path);
    StagedFile update(target_path);
    if (!source.is_open() || !update.is_open()) {
        update.abandon();
        return report_failure();
    }

    syslog(LOG_INFO, "Updating Cal File");
    if (!copy_with_replacements(source, update, start_index, values) || !update.commit()) {
        update.abandon();
        return report_failure();
    }
    return true;
}

}  // namespace veltrim
