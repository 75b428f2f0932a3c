#include "calfile/writer/threaded_copy.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "calfile/input/calfile_threading.hpp"
#include "calfile/input/file_range.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/power_delta_line.hpp"
#include "calfile/writer/power_delta_mention.hpp"

namespace veltrim {
namespace {

constexpr std::size_t chunk_limit = line_buffer_size - 1;
// The longest replacement line.
constexpr std::size_t longest_replacement = 72;
// Room a range's copy needs for each of its mentions, the copied bytes
// being read into the same block ahead of the copy.
constexpr std::size_t room_per_mention = longest_replacement + 1;
// More threads than this only wait for the one that writes the copy out;
// measuring has no such limit.
constexpr std::size_t max_copy_threads = 4;
constexpr std::size_t no_copy = static_cast<std::size_t>(-1);
// The last line of a range is read on in steps of this many bytes.
constexpr std::size_t extension_step = 4096;

// The length of the chunk at `data`, the next of the chunks that begin where
// `data` does: up to and including the next newline, at most chunk_limit.
std::size_t chunk_length(const char* data, std::size_t left)
{
    const std::size_t take = left < chunk_limit ? left : chunk_limit;
    const void* newline = std::memchr(data, '\n', take);
    return newline == nullptr
               ? take
               : static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
}

// The chunks that mention "power_delta" among those of `length` bytes that
// start at the start of a line.
std::size_t count_mentions(const char* data, std::size_t length)
{
    std::size_t mentions = 0;
    for (std::size_t at = 0; at < length;) {
        const std::size_t chunk = chunk_length(data + at, length - at);
        if (mentions_power_delta(data + at, chunk))
            ++mentions;
        at += chunk;
    }
    return mentions;
}

// Copies the `length` bytes at `data`, which start at the start of a line,
// to `out`, each of their `mentions` chunks that mention "power_delta"
// replaced by the line for the next of `values`.  Returns the length of the
// copy; no_copy when the mentions are not `mentions` or a line cannot be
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
        if (mentions_power_delta(data + at, chunk)) {
            if (used == mentions)
                return no_copy;
            const std::size_t line = format_power_delta_line_at(values[used++], out + written);
            if (line == 0)
                return no_copy;
            written += line;
        } else {
            std::memmove(out + written, data + at, chunk);
            written += chunk;
        }
        at += chunk;
    }
    return used == mentions ? written : no_copy;
}

enum class RangeState : unsigned char { pending = 0, done, unusual, failed };

// The whole lines whose first byte lies in one range of the file.
struct LineRange {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t mentions;
    // Index, from start_index on, of the value for the first mention.
    std::size_t first_value;
    RangeState state;
};

struct CopyJob {
    int fd;
    std::uint64_t size;
    std::uint64_t range_bytes;
    std::size_t range_count;
    LineRange* ranges;
    // One input buffer for each thread, of buffer_bytes.
    char** buffers;
    std::size_t buffer_bytes;
    std::atomic<std::size_t> next_buffer;
    std::atomic<std::size_t> next_range;
    std::atomic<bool> stop;

    // The copy: the ranges, copied into `ahead` slots, are written in order
    // by the calling thread, which copies ranges itself while it waits.
    const float* values;
    char** slots;
    std::size_t slot_bytes;
    std::size_t* slot_lengths;
    bool* slot_ready;
    std::size_t ahead;
    pthread_mutex_t* lock;
    // The calling thread waits on `copied` for a range to be copied, the
    // others on `written` for a slot to be written out.
    pthread_cond_t* copied;
    pthread_cond_t* written;
    std::size_t next_take;
    std::size_t next_written;
    // Threads asleep on `written`, and whether the calling one sleeps on
    // `copied`: a wake-up costs far more than the check.
    std::size_t waiting_for_room;
    bool waiting_for_copy;
    bool failed;
    StagedFile* update;
    pthread_t caller;
};

// Pass one: where the range's lines begin and end, and how many of their
// chunks mention the name.
RangeState measure_range(const CopyJob& job, std::size_t index, char* buffer)
{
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
        return RangeState::failed;
    std::size_t first = 0;
    if (begin != 0) {
        const void* newline = got < 2 ? nullptr : std::memchr(buffer, '\n', got - 1);
        if (newline == nullptr) {
            range.begin = range.end = 0;
            return RangeState::done;
        }
        first = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) + 1;
    }
    // The last line runs on past the range to its newline or the end of
    // the file; as far as the buffer allows.
    std::size_t length = got;
    if (got == end - from && buffer[got - 1] != '\n') {
        for (;;) {
            if (length == job.buffer_bytes)
                return RangeState::unusual;
            const std::size_t want = job.buffer_bytes - length < extension_step
                                         ? job.buffer_bytes - length
                                         : extension_step;
            const std::size_t more = read_at(job.fd, buffer + length, want, from + length, failed);
            if (failed)
                return RangeState::failed;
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
    range.mentions = count_mentions(buffer + first, length - first);
    return RangeState::done;
}

char* own_buffer(CopyJob& job)
{
    return job.buffers[job.next_buffer.fetch_add(1, std::memory_order_relaxed)];
}

void measure_ranges(void* argument)
{
    CopyJob& job = *static_cast<CopyJob*>(argument);
    char* const buffer = own_buffer(job);
    while (!job.stop.load(std::memory_order_relaxed)) {
        const std::size_t index = job.next_range.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.range_count)
            return;
        const RangeState state = measure_range(job, index, buffer);
        job.ranges[index].state = state;
        if (state != RangeState::done)
            job.stop.store(true, std::memory_order_relaxed);
    }
}

// Pass two: the copy of one range into `out`, which it is first read into;
// no_copy when the file no longer holds what pass one found there, or
// cannot be read.
std::size_t copy_range(const CopyJob& job, std::size_t index, char* out)
{
    const LineRange& range = job.ranges[index];
    const auto length = static_cast<std::size_t>(range.end - range.begin);
    if (length == 0)
        return 0;
    char* const input = out + (job.slot_bytes - length);
    bool failed = false;
    if (read_at(job.fd, input, length, range.begin, failed) != length)
        return no_copy;
    return copy_chunks(input, length, job.values + range.first_value, range.mentions, out);
}

// Copies range `index` into its slot, with the lock held on entry and exit.
void copy_one(CopyJob& job, std::size_t index)
{
    const std::size_t slot = index % job.ahead;
    pthread_mutex_unlock(job.lock);
    const std::size_t length = copy_range(job, index, job.slots[slot]);
    pthread_mutex_lock(job.lock);
    if (length == no_copy) {
        job.failed = true;
    } else {
        job.slot_lengths[slot] = length;
        job.slot_ready[slot] = true;
    }
    if (job.waiting_for_copy)
        pthread_cond_signal(job.copied);
    if (job.failed && job.waiting_for_room > 0)
        pthread_cond_broadcast(job.written);
}

[[nodiscard]] bool may_take(const CopyJob& job)
{
    return job.next_take < job.range_count && job.next_take < job.next_written + job.ahead;
}

void copy_ranges(void* argument)
{
    CopyJob& job = *static_cast<CopyJob*>(argument);
    const bool writes = pthread_equal(pthread_self(), job.caller) != 0;
    pthread_mutex_lock(job.lock);
    while (!job.failed) {
        if (writes) {
            if (job.next_written == job.range_count)
                break;
            const std::size_t slot = job.next_written % job.ahead;
            if (job.slot_ready[slot]) {
                job.slot_ready[slot] = false;
                pthread_mutex_unlock(job.lock);
                const bool written = job.update->write(job.slots[slot], job.slot_lengths[slot]);
                pthread_mutex_lock(job.lock);
                job.failed = job.failed || !written;
                ++job.next_written;
                if (job.waiting_for_room > 0) {
                    if (job.failed)
                        pthread_cond_broadcast(job.written);
                    else
                        pthread_cond_signal(job.written);
                }
                continue;
            }
        } else if (job.next_take == job.range_count) {
            break;
        }
        // The writing thread is the one that holds the others up: it only
        // copies the range it is about to write when no one has taken it.
        if (writes ? job.next_take == job.next_written && job.next_take < job.range_count
                   : may_take(job)) {
            copy_one(job, job.next_take++);
            continue;
        }
        if (writes) {
            job.waiting_for_copy = true;
            pthread_cond_wait(job.copied, job.lock);
            job.waiting_for_copy = false;
        } else {
            ++job.waiting_for_room;
            pthread_cond_wait(job.written, job.lock);
            --job.waiting_for_room;
        }
    }
    // Whoever still waits for room finds none left to take, or the failure.
    if (writes)
        pthread_cond_broadcast(job.written);
    pthread_mutex_unlock(job.lock);
}

// What the copy allocates, freed on every way out.
class CopyMemory {
public:
    CopyMemory() = default;
    CopyMemory(const CopyMemory&) = delete;
    CopyMemory& operator=(const CopyMemory&) = delete;
    ~CopyMemory()
    {
        free_blocks(buffers, buffer_count);
        free_blocks(slots, slot_count);
        std::free(ranges);
        std::free(slot_lengths);
        std::free(slot_ready);
    }

    // `count` blocks of `bytes` each; false when any is missing.
    [[nodiscard]] static bool allocate(char**& blocks, std::size_t& count, std::size_t wanted,
                                       std::size_t bytes)
    {
        blocks = static_cast<char**>(std::calloc(wanted, sizeof(char*)));
        if (blocks == nullptr)
            return false;
        count = wanted;
        for (std::size_t i = 0; i < count; ++i) {
            blocks[i] = static_cast<char*>(std::malloc(bytes));
            if (blocks[i] == nullptr)
                return false;
        }
        return true;
    }

    LineRange* ranges = nullptr;
    char** buffers = nullptr;
    std::size_t buffer_count = 0;
    char** slots = nullptr;
    std::size_t slot_count = 0;
    std::size_t* slot_lengths = nullptr;
    bool* slot_ready = nullptr;

    static void free_blocks(char**& blocks, std::size_t& count)
    {
        if (blocks == nullptr)
            return;
        for (std::size_t i = 0; i < count; ++i)
            std::free(blocks[i]);
        std::free(blocks);
        blocks = nullptr;
        count = 0;
    }
};

}  // namespace

CopyOutcome copy_in_threads(const InputFile& source, StagedFile& update,
                            std::int32_t start_index, const FloatSeries& values,
                            std::uint64_t& end, std::int64_t& next_index)
{
    const std::uint64_t size = source.size_at_open();
    const CalfileThreading& policy = calfile_threading();
    if (size < policy.writer_min_threaded_bytes)
        return CopyOutcome::not_taken;
    std::size_t measuring_threads = calfile_thread_count(size);
    if (measuring_threads == 0 || size == 0)
        return CopyOutcome::not_taken;
    const std::uint64_t range_bytes = policy.writer_range_bytes < 1 ? 1 : policy.writer_range_bytes;
    const auto range_count = static_cast<std::size_t>((size - 1) / range_bytes + 1);
    if (measuring_threads > range_count)
        measuring_threads = range_count;
    std::size_t threads = measuring_threads;
    if (policy.threads == 0 && threads > max_copy_threads)
        threads = max_copy_threads;
    // A range's last line may run on for as long again as the range.
    const auto buffer_bytes = static_cast<std::size_t>(2 * range_bytes + 1);

    CopyMemory memory;
    memory.ranges = static_cast<LineRange*>(std::calloc(range_count, sizeof(LineRange)));
    if (memory.ranges == nullptr ||
        !CopyMemory::allocate(memory.buffers, memory.buffer_count, measuring_threads,
                              buffer_bytes))
        return CopyOutcome::not_taken;

    CopyJob job{};
    job.fd = source.descriptor();
    job.size = size;
    job.range_bytes = range_bytes;
    job.range_count = range_count;
    job.ranges = memory.ranges;
    job.buffers = memory.buffers;
    job.buffer_bytes = buffer_bytes;
    run_on_threads(measuring_threads - 1, measure_ranges, &job, policy.create_thread);

    // A failed read decides the outcome; anything else unusual leaves the
    // file to the plain copy, as does a file whose ranges no longer meet.
    bool all_done = true;
    for (std::size_t i = 0; i < range_count; ++i) {
        if (job.ranges[i].state == RangeState::failed)
            return CopyOutcome::failed;
        all_done = all_done && job.ranges[i].state == RangeState::done;
    }
    if (!all_done)
        return CopyOutcome::not_taken;
    std::uint64_t covered = 0;
    std::size_t mentions = 0;
    std::size_t widest = 0;
    for (std::size_t i = 0; i < range_count; ++i) {
        LineRange& range = job.ranges[i];
        if (range.begin == range.end)
            continue;
        if (range.begin != covered)
            return CopyOutcome::not_taken;
        covered = range.end;
        range.first_value = mentions;
        mentions += range.mentions;
        const auto copy_bytes =
            static_cast<std::size_t>(range.end - range.begin) + range.mentions * room_per_mention;
        widest = copy_bytes > widest ? copy_bytes : widest;
    }
    // More mentions than values is found before anything is written.
    if (mentions > 0 &&
        (start_index < 0 ||
         static_cast<std::size_t>(start_index) + mentions > values.size()))
        return CopyOutcome::failed;

    // The input buffers of pass one are done with.
    CopyMemory::free_blocks(memory.buffers, memory.buffer_count);
    std::size_t ahead = policy.writer_ranges_ahead == 0 ? threads + 2 : policy.writer_ranges_ahead;
    if (ahead > range_count)
        ahead = range_count;
    // The file is not empty, so there is a range at least, and `ahead` is at
    // least 1: no allocation here is of 0 bytes.
    // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI)
    memory.slot_lengths = static_cast<std::size_t*>(std::calloc(ahead, sizeof(std::size_t)));
    // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI)
    memory.slot_ready = static_cast<bool*>(std::calloc(ahead, sizeof(bool)));
    if (memory.slot_lengths == nullptr || memory.slot_ready == nullptr ||
        !CopyMemory::allocate(memory.slots, memory.slot_count, ahead, widest + line_buffer_size))
        return CopyOutcome::not_taken;

    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t copied = PTHREAD_COND_INITIALIZER;
    pthread_cond_t written = PTHREAD_COND_INITIALIZER;
    job.next_buffer = 0;
    job.values = mentions == 0 ? nullptr : values.data() + start_index;
    job.slots = memory.slots;
    job.slot_bytes = widest + line_buffer_size;
    job.slot_lengths = memory.slot_lengths;
    job.slot_ready = memory.slot_ready;
    job.ahead = ahead;
    job.lock = &lock;
    job.copied = &copied;
    job.written = &written;
    job.update = &update;
    job.caller = pthread_self();
    run_on_threads(threads - 1, copy_ranges, &job, policy.create_thread);
    pthread_cond_destroy(&written);
    pthread_cond_destroy(&copied);
    pthread_mutex_destroy(&lock);
    if (job.failed)
        return CopyOutcome::failed;
    end = covered;
    next_index = static_cast<std::int64_t>(start_index) + static_cast<std::int64_t>(mentions);
    return CopyOutcome::done;
}

}  // namespace veltrim
