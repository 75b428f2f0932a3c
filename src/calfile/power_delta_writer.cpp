#include "calfile/power_delta_writer.hpp"

#include <syslog.h>

#include <cstddef>
#include <cstring>

#include "calfile/file_range.hpp"
#include "calfile/input_file.hpp"
#include "calfile/line_chunks.hpp"
#include "calfile/power_delta_line.hpp"
#include "calfile/staged_file.hpp"
#include "calfile/threaded_copy.hpp"
#include "common/file_paths.hpp"
#include "common/log_line.hpp"

namespace veltrim {
namespace {

bool report_failure()
{
    log_line(LOG_ERR, "Unable to update cal file");
    return false;
}

// Gathers the copy in pieces far larger than a line before handing it to
// the update file, or to whatever else takes the copy (a CopySink).
template <class Sink>
class OutputBatch {
public:
    // The batch's bytes are written before they are read, and clearing 64 KiB
    // for every copy would be wasted work.
    // cppcheck-suppress uninitMemberVar
    explicit OutputBatch(Sink& update) : update_(update) {}

    // Room for a line of up to line_buffer_size bytes, or nothing when the
    // batch could not be written out to make it.
    [[nodiscard]] char* room_for_line()
    {
        if (sizeof data_ - used_ < line_buffer_size && !flush())
            return nullptr;
        return data_ + used_;
    }
    void commit_line(std::size_t length) { used_ += length; }

    [[nodiscard]] bool append(const char* bytes, std::size_t length)
    {
        char* room = room_for_line();
        if (room == nullptr)
            return false;
        std::memcpy(room, bytes, length);
        used_ += length;
        return true;
    }

    [[nodiscard]] bool flush()
    {
        const bool written = update_.write(data_, used_);
        used_ = 0;
        return written;
    }

private:
    Sink& update_;
    std::size_t used_ = 0;
    char data_[64 * 1024];
};

// Copies `source` into `update`, replacing each chunk that mentions
// "power_delta" by the line for the next value, the first being the one at
// `next`.  False on a read or write error, and when a mention finds no value
// left.
template <class Input, class Sink>
bool copy_with_replacements(Input& source, Sink& update, std::int64_t next,
                            const FloatSeries& values)
{
    LineChunks chunks(source);
    OutputBatch<Sink> batch(update);
    char spare[line_buffer_size];
    const auto value_count = static_cast<std::int64_t>(values.size());
    for (;;) {
        const std::string_view chunk = chunks.next(spare);
        if (chunk.empty())
            return !source.failed() && batch.flush();
        if (!mentions_power_delta(chunk.data(), chunk.size())) {
            // A chunk is at most line_buffer_size - 1 bytes.
            if (!batch.append(chunk.data(), chunk.size()))
                return false;
            continue;
        }
        if (next < 0 || next >= value_count)
            return false;
        char* line = batch.room_for_line();
        if (line == nullptr)
            return false;
        const std::size_t length =
            format_power_delta_line_at(values[static_cast<std::size_t>(next)], line);
        if (length == 0)
            return false;
        batch.commit_line(length);
        ++next;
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
    std::uint64_t copied_to = 0;
    std::int64_t next = start_index;
    bool copied = false;
    switch (copy_in_threads(source, update, start_index, values, copied_to, next)) {
    case ThreadedCopy::done: {
        // Lines the file gained after it was opened follow the rest.
        FileRange rest(source.descriptor(), copied_to, FileRange::no_end);
        copied = copy_with_replacements(rest, update, next, values);
        break;
    }
    case ThreadedCopy::failed:
        break;
    case ThreadedCopy::not_taken:
        copied = copy_with_replacements(source, update, start_index, values);
        break;
    }
    if (!copied || !update.commit()) {
        update.abandon();
        return report_failure();
    }
    return true;
}

bool copy_power_deltas(const char* source_path, std::int32_t start_index,
                       const FloatSeries& values, CopySink& sink)
{
    // The update file is the sink's business: only the calibration file is
    // opened here, and the lines logged are those of write_power_deltas.
    InputFile source(source_path);
    if (!source.is_open())
        return report_failure();
    log_line(LOG_INFO, "Updating Cal File");
    if (!copy_with_replacements(source, sink, start_index, values))
        return report_failure();
    return true;
}

}  // namespace veltrim
