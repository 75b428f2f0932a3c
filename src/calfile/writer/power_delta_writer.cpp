#include "calfile/writer/power_delta_writer.hpp"

#include <syslog.h>

#include <cstddef>
#include <cstring>
#include <optional>

#include "calfile/input/file_range.hpp"
#include "calfile/input/input_file.hpp"
#include "calfile/writer/line_chunks.hpp"
#include "calfile/writer/power_delta_line.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "calfile/writer/threaded_copy.hpp"
#include "common/file_paths.hpp"
#include "common/log_line.hpp"
#include "common/scratch_memory.hpp"
#include "staging/staged_file.hpp"

namespace veltrim {
namespace {

bool report_failure()
{
    log_line(LOG_ERR, "Unable to update cal file");
    return false;
}

// The copy's two buffers, the lines read and the batch written, taken from
// the heap once for the copy: far larger than a thread's stack should hold.
// Where that memory cannot be had, two small ones on the stack do the same
// work, with more system calls.
class CopyBuffers {
public:
    // The small buffers are written before they are read; clearing them
    // would be wasted work.
    // cppcheck-suppress uninitMemberVar
    CopyBuffers() : heap_(heap_input_bytes + heap_output_bytes) {}
    CopyBuffers(const CopyBuffers&) = delete;
    CopyBuffers& operator=(const CopyBuffers&) = delete;

    [[nodiscard]] char* input() { return on_heap() ? heap_.data() : small_input_; }
    [[nodiscard]] std::size_t input_size() const
    {
        return on_heap() ? heap_input_bytes : sizeof small_input_;
    }
    [[nodiscard]] char* output()
    {
        return on_heap() ? heap_.data() + heap_input_bytes : small_output_;
    }
    [[nodiscard]] std::size_t output_size() const
    {
        return on_heap() ? heap_output_bytes : sizeof small_output_;
    }

private:
    [[nodiscard]] bool on_heap() const { return heap_.size() != 0; }

    static constexpr std::size_t heap_input_bytes = std::size_t{128} * 1024;
    static constexpr std::size_t heap_output_bytes = std::size_t{64} * 1024;
    // Each holds a line and more; together they stay well under the 8 KiB
    // that a frame of this code may take.
    static constexpr std::size_t small_bytes = 2048;

    ScratchBlock heap_;
    char small_input_[small_bytes];
    char small_output_[small_bytes];
};

// Gathers the copy in pieces far larger than a line before handing it to
// the update file, or to whatever else takes the copy (a CopySink).
template <class Sink>
class OutputBatch {
public:
    OutputBatch(Sink& update, char* data, std::size_t size)
        : update_(update), data_(data), size_(size)
    {
    }

    // Room for a line of up to line_buffer_size bytes, or nothing when the
    // batch could not be written out to make it.
    [[nodiscard]] char* room_for_line()
    {
        if (size_ - used_ < line_buffer_size && !flush())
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
    char* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Copies `source` into `update`, replacing each chunk that mentions
// "power_delta" by the line for the next value, the first being the one at
// `next`.  False on a read or write error, and when a mention finds no value
// left.
template <class Sink>
bool copy_with_replacements(FileRange& source, Sink& update, std::int64_t next,
                            const FloatSeries& values)
{
    CopyBuffers buffers;
    LineChunks chunks(source, buffers.input(), buffers.input_size());
    OutputBatch<Sink> batch(update, buffers.output(), buffers.output_size());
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
    const InputFile source(source_path);
    return write_power_deltas(source, target_path, start_index, values);
}

bool write_power_deltas(const InputFile& source, const char* target_path,
                        std::int32_t start_index, const FloatSeries& values,
                        const LineLayout* layout, StagedFile* staged)
{
    // The update file is made before the calibration file is judged: an
    // update file that can be made is emptied even when there is nothing to
    // copy into it.
    std::optional<StagedFile> made_here;
    if (staged == nullptr)
        made_here.emplace(target_path, update_file_mode(source));
    StagedFile& update = staged != nullptr ? *staged : *made_here;
    if (!source.is_open() || !update.is_open()) {
        update.abandon();
        return report_failure();
    }

    log_line(LOG_INFO, "Updating Cal File");
    // Read by position from the start, whatever reads of the same open file
    // came before.
    std::uint64_t copied_to = 0;
    std::int64_t next = start_index;
    switch (copy_in_threads(source, update, start_index, values, copied_to, next, layout)) {
    case CopyOutcome::done:
        // Lines the file gained after it was opened follow the rest.
        break;
    case CopyOutcome::failed:
        update.abandon();
        return report_failure();
    case CopyOutcome::not_taken:
        copied_to = 0;
        next = start_index;
        break;
    }
    FileRange rest(source.descriptor(), copied_to, FileRange::no_end);
    const bool copied = copy_with_replacements(rest, update, next, values);
    if (!copied || !update.commit()) {
        update.abandon();
        return report_failure();
    }
    return true;
}

mode_t update_file_mode(const InputFile& source)
{
    // No more readable than the calibration file.
    return source.is_open() ? source.permissions() & 0666 : 0666;
}

bool copy_power_deltas(const char* source_path, std::int32_t start_index,
                       const FloatSeries& values, CopySink& sink)
{
    // The update file is the sink's business: only the calibration file is
    // opened here, and the lines logged are those of write_power_deltas.
    const InputFile source(source_path);
    if (!source.is_open())
        return report_failure();
    log_line(LOG_INFO, "Updating Cal File");
    FileRange whole(source.descriptor(), 0, FileRange::no_end);
    if (!copy_with_replacements(whole, sink, start_index, values))
        return report_failure();
    return true;
}

}  // namespace veltrim
