#include "calfile/writer/threaded_copy.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "calfile/input/calfile_threading.hpp"
#include "calfile/input/file_range.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/ordered_write.hpp"
#include "calfile/writer/power_delta_line.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "common/nothrow_array.hpp"
#include "threads/ranges_over_threads.hpp"

namespace veltrim {
namespace {

// The longest replacement line.
constexpr std::size_t longest_replacement = 72;
// Room a range's copy needs for each of its mentions, the copied bytes
// being read into the same block ahead of the copy.
constexpr std::size_t room_per_mention = longest_replacement + 1;
// More threads than this only wait for the one that writes the copy out;
// measuring has no such limit.  With the ranges of nothing but mentions
// copied without a read, three keep it busy: in A/B pairs against four, a
// run of a million values took 0.97 to 0.99 times as long, and of 100,000
// values 0.94 to 0.99, at 0.93 to 1.00 times the processor time.
constexpr std::size_t max_copy_threads = 3;
// A file of few ranges has them halved down to no less than this.
constexpr std::uint64_t least_halved_range = 64u << 10;
// The last line of a range is read on in steps of this many bytes.
constexpr std::size_t extension_step = 4096;
// What is read first of a range that has plain chunks among its mentions:
// enough for a file's opening lines.
constexpr std::size_t opening_bytes = 8192;

// Counts into `range` the chunks that mention "power_delta" among those of
// `length` bytes that start at the start of a line, and those that do not.
void count_chunks(const char* data, std::size_t length, LineRange& range)
{
    std::size_t mentions = 0;
    std::size_t plain_chunks = 0;
    for (std::size_t at = 0; at < length;) {
        const std::size_t chunk = chunk_length(data + at, length - at);
        if (mentions_power_delta(data + at, chunk))
            ++mentions;
        else
            ++plain_chunks;
        at += chunk;
    }
    range.mentions = mentions;
    range.plain_chunks = plain_chunks;
}

// What copy_chunk made of one chunk.
enum class ChunkCopied { mention, plain, failed };

// Copies the chunk of `chunk` bytes at `data` to `out` + `written`: the line
// for the next of the `mentions` values at `values` where the chunk
// mentions the name, the chunk itself where not; `used` counts the values
// taken.  failed where no value is left for it or its line cannot be made.
ChunkCopied copy_chunk(const char* data, std::size_t chunk, const float* values,
                       std::size_t mentions, std::size_t& used, char* out, std::size_t& written)
{
    if (!mentions_power_delta(data, chunk)) {
        std::memmove(out + written, data, chunk);
        written += chunk;
        return ChunkCopied::plain;
    }
    if (used == mentions)
        return ChunkCopied::failed;
    const std::size_t line = format_power_delta_line_at(values[used++], out + written);
    written += line;
    return line == 0 ? ChunkCopied::failed : ChunkCopied::mention;
}

// Copies the `length` bytes at `data`, which start at the start of a line,
// to `out`, each of their `mentions` chunks that mention "power_delta"
// replaced by the line for the next of `values`.  Returns the length of the
// copy; piece_failed when the mentions are not `mentions` or a line cannot be
// made.  `data` may lie in the same block as `out`, at least
// length + mentions * (longest_replacement + 1) + line_buffer_size bytes
// after it: the copy then never reaches the bytes still to be read.
std::size_t copy_chunks(const char* data, std::size_t length, const float* values,
                        std::size_t mentions, char* out)
{
    std::size_t written = 0;
    std::size_t used = 0;
    for (std::size_t at = 0; at < length;) {
        const std::size_t chunk = chunk_length(data + at, length - at);
        if (copy_chunk(data + at, chunk, values, mentions, used, out, written) ==
            ChunkCopied::failed)
            return piece_failed;
        at += chunk;
    }
    return used == mentions ? written : piece_failed;
}

// How the file is cut, and over how many threads each pass runs.
struct CopyPlan {
    std::uint64_t size;
    std::uint64_t range_bytes;
    std::size_t range_count;
    std::size_t measuring_threads;
    std::size_t copying_threads;
    // A thread's input buffer in pass one: a range's last line may run on
    // for as long again as the range.
    std::size_t buffer_bytes;
};

// Pass one's job: the file, its ranges and a buffer for each thread.
struct MeasureJob {
    int fd;
    std::uint64_t size;
    std::uint64_t range_bytes;
    LineRange* ranges;
    const std::unique_ptr<char[]>* buffers;
    std::size_t buffer_bytes;
};

// What pass one found over all the ranges, once they are known to meet.
struct Measured {
    // The end of the last range's lines, the start of a line.
    std::uint64_t covered;
    std::size_t mentions;
    // The room the largest range's copy needs.
    std::size_t widest;
};

// Pass two's job: where each range's copy is read from, and its values.
struct CopySource {
    int fd;
    const LineRange* ranges;
    const float* values;
    std::size_t slot_bytes;
};

// Pass one: where the range's lines begin and end, and how many of their
// chunks mention the name.
RangeOutcome measure_range(void* argument, std::size_t index, std::size_t worker)
{
    const MeasureJob& job = *static_cast<const MeasureJob*>(argument);
    char* const buffer = job.buffers[worker].get();
    LineRange& range = job.ranges[index];
    const std::uint64_t begin = index * job.range_bytes;
    const std::uint64_t end =
        job.size - begin < job.range_bytes ? job.size : begin + job.range_bytes;
    // From the byte before the range: a line starts in the range where a
    // newline stands before it.
    const std::uint64_t from = begin == 0 ? 0 : begin - 1;
    bool failed = false;
    const std::size_t got =
        read_at(job.fd, buffer, static_cast<std::size_t>(end - from), from, failed);
    if (failed)
        return RangeOutcome::failed;
    std::size_t first = 0;
    if (begin != 0) {
        const void* newline = got < 2 ? nullptr : std::memchr(buffer, '\n', got - 1);
        if (newline == nullptr) {
            range.begin = range.end = 0;
            return RangeOutcome::done;
        }
        first = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) + 1;
    }
    // The last line runs on past the range to its newline or the end of
    // the file; as far as the buffer allows.
    std::size_t length = got;
    if (got == end - from && buffer[got - 1] != '\n') {
        for (;;) {
            if (length == job.buffer_bytes)
                return RangeOutcome::unusual;
            const std::size_t want = job.buffer_bytes - length < extension_step
                                         ? job.buffer_bytes - length
                                         : extension_step;
            const std::size_t more = read_at(job.fd, buffer + length, want, from + length, failed);
            if (failed)
                return RangeOutcome::failed;
            const void* newline = std::memchr(buffer + length, '\n', more);
            if (newline != nullptr) {
                length = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) + 1;
                break;
            }
            length += more;
            if (more < want)
                break;
        }
    }
    range.begin = from + first;
    range.end = from + length;
    count_chunks(buffer + first, length - first, range);
    return RangeOutcome::done;
}

// The copy of a range whose every chunk mentions the name: a line for each
// of its values, and nothing of the file's own.
std::size_t replacement_lines(const float* values, std::size_t count, char* out)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t line = format_power_delta_line_at(values[i], out + written);
        if (line == 0)
            return piece_failed;
        written += line;
    }
    return written;
}

// What copy_opening returns where the range is the whole copy's to make.
constexpr std::size_t opening_not_enough = piece_failed - 1;

// The copy of the first range where its plain chunks all lie among its
// first opening_bytes, as a file's opening lines do: those bytes are read
// and copied as copy_chunks copies them, up to the last plain chunk, and
// every chunk after it mentions the name and gives way to a line without
// being read, as in a range of nothing but mentions.  The first range is
// the one the writer waits for before it writes anything: read whole and
// scanned line by line, it took three times as long as the others.  Other
// ranges are not tried: one with a plain chunk further on would be read
// twice.  opening_not_enough where the plain chunks do not all lie among
// the bytes read; piece_failed as copy_range.
std::size_t copy_opening(const CopySource& job, const LineRange& range, char* out)
{
    const auto length = static_cast<std::size_t>(range.end - range.begin);
    const std::size_t read = length < opening_bytes ? length : opening_bytes;
    // At the slot's end, as copy_range reads a whole range: the copy made
    // meanwhile never reaches the bytes still to be looked at.
    char* const input = out + (job.slot_bytes - read);
    bool failed = false;
    if (read_at(job.fd, input, read, range.begin, failed) != read)
        return piece_failed;
    const float* const values = job.values + range.first_value;
    std::size_t written = 0;
    std::size_t used = 0;
    std::size_t plain = 0;
    for (std::size_t at = 0; plain < range.plain_chunks;) {
        // Whatever else the bytes hold, copy_chunks judges.
        if (at == read)
            return opening_not_enough;
        const std::size_t chunk = chunk_length(input + at, read - at);
        // A chunk the end of what was read cut short is not known whole.
        if (at + chunk == read && read < length && input[read - 1] != '\n' &&
            chunk < line_buffer_size - 1)
            return opening_not_enough;
        const ChunkCopied copied =
            copy_chunk(input + at, chunk, values, range.mentions, used, out, written);
        if (copied == ChunkCopied::failed)
            return piece_failed;
        plain += copied == ChunkCopied::plain ? 1 : 0;
        at += chunk;
    }
    const std::size_t rest = replacement_lines(values + used, range.mentions - used, out + written);
    return rest == piece_failed ? piece_failed : written + rest;
}

// Pass two: the copy of one range into `out`, which it is first read into;
// piece_failed when the file no longer holds what pass one found there, or
// cannot be read.  A range of nothing but mentions is not read at all: each
// of its chunks gives way to a line, whatever else it holds; nor is the
// part of the first range past its last plain chunk, where that lies early
// on.
std::size_t copy_range(const void* source, std::size_t index, char* out)
{
    const CopySource& job = *static_cast<const CopySource*>(source);
    const LineRange& range = job.ranges[index];
    const auto length = static_cast<std::size_t>(range.end - range.begin);
    if (length == 0)
        return 0;
    if (range.plain_chunks == 0 && range.mentions != 0)
        return replacement_lines(job.values + range.first_value, range.mentions, out);
    if (index == 0 && range.mentions != 0) {
        const std::size_t opening = copy_opening(job, range, out);
        if (opening != opening_not_enough)
            return opening;
    }
    char* const input = out + (job.slot_bytes - length);
    bool failed = false;
    if (read_at(job.fd, input, length, range.begin, failed) != length)
        return piece_failed;
    return copy_chunks(input, length, job.values + range.first_value, range.mentions, out);
}

// Whether the file is large enough for threads, and how it is then cut.
bool plan_copy(std::uint64_t size, CopyPlan& plan)
{
    const FileThreading& policy = threading_policy.get().file;
    if (size < policy.writer_min_threaded_bytes)
        return false;
    std::size_t measuring_threads = calfile_thread_count(size);
    if (measuring_threads == 0 || size == 0)
        return false;
    std::uint64_t range_bytes = policy.writer_range_bytes < 1 ? 1 : policy.writer_range_bytes;
    while (policy.writer_min_ranges != 0 && range_bytes >= 2 * least_halved_range &&
           size / range_bytes < policy.writer_min_ranges)
        range_bytes /= 2;
    const auto range_count = static_cast<std::size_t>((size - 1) / range_bytes + 1);
    if (measuring_threads > range_count)
        measuring_threads = range_count;
    std::size_t threads = measuring_threads;
    if (policy.threads == 0 && threads > max_copy_threads)
        threads = max_copy_threads;
    plan = {size,
            range_bytes,
            range_count,
            measuring_threads,
            threads,
            static_cast<std::size_t>(2 * range_bytes + 1)};
    return true;
}

// Pass one over every range, each thread with an input buffer of its own,
// given back on return; short of memory, unusual.
RangeOutcome measure_ranges(int fd, const CopyPlan& plan, LineRange* ranges)
{
    const std::unique_ptr<std::unique_ptr<char[]>[]> buffers =
        new_zeroed_array<std::unique_ptr<char[]>>(plan.measuring_threads);
    if (buffers == nullptr)
        return RangeOutcome::unusual;
    for (std::size_t t = 0; t < plan.measuring_threads; ++t) {
        buffers[t] = new_buffer(plan.buffer_bytes);
        if (buffers[t] == nullptr)
            return RangeOutcome::unusual;
    }
    MeasureJob job{fd, plan.size, plan.range_bytes, ranges, buffers.get(), plan.buffer_bytes};
    return run_over_ranges(plan.range_count, plan.measuring_threads, measure_range, &job,
                           threading_policy.get().create_thread);
}

// Gives each range the index of its first value and sums up what pass one
// found; false when the ranges' lines do not meet end to start.
bool join_ranges(LineRange* ranges, std::size_t range_count, Measured& measured)
{
    measured = {0, 0, 0};
    for (std::size_t i = 0; i < range_count; ++i) {
        LineRange& range = ranges[i];
        if (range.begin == range.end)
            continue;
        if (range.begin != measured.covered)
            return false;
        measured.covered = range.end;
        range.first_value = measured.mentions;
        measured.mentions += range.mentions;
        const auto copy_bytes =
            static_cast<std::size_t>(range.end - range.begin) + range.mentions * room_per_mention;
        measured.widest = copy_bytes > measured.widest ? copy_bytes : measured.widest;
    }
    return true;
}

// The measure that `layout` took of the file while it was read, when it is
// one of the file the plan is for.
bool take_layout(const LineLayout* layout, const CopyPlan& plan, LineRange* ranges)
{
    if (layout == nullptr || layout->ranges() == nullptr || layout->size() != plan.size ||
        layout->range_bytes() != plan.range_bytes || layout->range_count() != plan.range_count)
        return false;
    std::copy(layout->ranges(), layout->ranges() + plan.range_count, ranges);
    return true;
}

}  // namespace

void prepare_layout(std::uint64_t size, std::optional<LineLayout>& layout)
{
    CopyPlan plan{};
    if (plan_copy(size, plan))
        layout.emplace(plan.size, plan.range_bytes, plan.buffer_bytes);
}

bool measure_for_copy(const InputFile& source, std::unique_ptr<LineRange[]>& ranges,
                      std::size_t& range_count)
{
    CopyPlan plan{};
    if (!plan_copy(source.size_at_open(), plan))
        return false;
    ranges = new_zeroed_array<LineRange>(plan.range_count);
    range_count = plan.range_count;
    return ranges != nullptr &&
           measure_ranges(source.descriptor(), plan, ranges.get()) == RangeOutcome::done;
}

CopyOutcome copy_in_threads(const InputFile& source, StagedFile& update,
                            std::int32_t start_index, const FloatSeries& values,
                            std::uint64_t& end, std::int64_t& next_index,
                            const LineLayout* layout)
{
    CopyPlan plan{};
    if (!plan_copy(source.size_at_open(), plan))
        return CopyOutcome::not_taken;
    const std::unique_ptr<LineRange[]> ranges = new_zeroed_array<LineRange>(plan.range_count);
    if (ranges == nullptr)
        return CopyOutcome::not_taken;

    // A failed read decides the outcome; anything else unusual leaves the
    // file to the plain copy, as does a file whose ranges no longer meet.
    // The measure taken while the file was read spares the copy its own.
    const RangeOutcome outcome = take_layout(layout, plan, ranges.get())
                                     ? RangeOutcome::done
                                     : measure_ranges(source.descriptor(), plan, ranges.get());
    if (outcome == RangeOutcome::failed)
        return CopyOutcome::failed;
    Measured measured{};
    if (outcome != RangeOutcome::done || !join_ranges(ranges.get(), plan.range_count, measured))
        return CopyOutcome::not_taken;
    // More mentions than values is found before anything is written.
    if (measured.mentions > 0 &&
        (start_index < 0 ||
         static_cast<std::size_t>(start_index) + measured.mentions > values.size()))
        return CopyOutcome::failed;

    const FileThreading& policy = threading_policy.get().file;
    std::size_t ahead = policy.writer_ranges_ahead == 0 ? plan.copying_threads + 2
                                                        : policy.writer_ranges_ahead;
    if (ahead > plan.range_count)
        ahead = plan.range_count;
    const CopySource copy{source.descriptor(), ranges.get(),
                          measured.mentions == 0 ? nullptr : values.data() + start_index,
                          measured.widest + line_buffer_size};
    const OrderedPieces pieces{plan.range_count, plan.copying_threads, ahead, copy.slot_bytes,
                               copy_range, &copy};
    const OrderedWrite written = write_in_order(pieces, update, threading_policy.get().create_thread);
    if (written == OrderedWrite::short_of_memory)
        return CopyOutcome::not_taken;
    if (written == OrderedWrite::failed)
        return CopyOutcome::failed;
    end = measured.covered;
    next_index = static_cast<std::int64_t>(start_index) + static_cast<std::int64_t>(measured.mentions);
    return CopyOutcome::done;
}

}  // namespace veltrim
