#include "calfile/power_delta_writer.hpp"

#include <syslog.h>

#include <cstddef>

#include "calfile/input_file.hpp"
#include "calfile/power_delta_line.hpp"
#include "calfile/staged_file.hpp"
#include "common/file_paths.hpp"
#include "common/log_line.hpp"

namespace veltrim {
namespace {

bool report_failure()
{
    log_line(LOG_ERR, "Unable to update cal file");
    return false;
}

// Copies `source` into `update`, replacing each chunk that mentions
// "power_delta" by the line for the next value.  False on a read or write
// error, and when a mention finds no value left.
bool copy_with_replacements(InputFile& source, StagedFile& update,
                            std::int32_t start_index, const FloatSeries& values)
{
    char chunk[line_buffer_size];
    std::int64_t next = start_index;
    const auto value_count = static_cast<std::int64_t>(values.size());
    for (;;) {
        std::size_t length = source.next_chunk(chunk, sizeof chunk);
        if (length == 0)
            return !source.failed();
        if (mentions_power_delta(chunk, length)) {
            if (next < 0 || next >= value_count)
                return false;
            length = format_power_delta_line(values[static_cast<std::size_t>(next)], chunk);
            ++next;
        }
        if (!update.write(chunk, length))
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

    log_line(LOG_INFO, "Updating Cal File");
    if (!copy_with_replacements(source, update, start_index, values) || !update.commit()) {
        update.abandon();
        return report_failure();
    }
    return true;
}

}  // namespace veltrim
