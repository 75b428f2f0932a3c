#include "calfile/reader/threaded_read.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "calfile/input/calfile_threading.hpp"
#include "calfile/input/file_range.hpp"
#include "calfile/reader/tagged_tokens.hpp"
#include "common/nothrow_array.hpp"
#include "threads/ranges_over_threads.hpp"

namespace veltrim {
namespace {

constexpr std::uint64_t min_auto_range = 256u << 10;
constexpr std::uint64_t max_auto_range = 8u << 20;
// Ranges per thread: a thread the system leaves waiting holds up little, as
// the others take the ranges it has not begun.
constexpr std::uint64_t ranges_per_thread = 4;

// The values of the tokens that start in one range, in its own part of one
// block shared by all ranges.
struct RangeValues {
    float* values;
    std::size_t count;
    bool scanned;
};

// Each range's values go into the series as soon as every range before it
// has been scanned, and so its place is known: whoever finishes the last of
// those ranges places them all, and copies them there while the other
// threads scan on.  A serial copy after the last range, of every value at
// once, took a fifth of the read.  The lock guards the ranges' scanned and
// count, and the two fields below.
struct Placement {
    float* series;  // where the file's first value goes
    pthread_mutex_t lock;
    std::size_t next;    // the first range not yet placed
    std::size_t placed;  // the values of the ranges before it
};

struct ReadJob {
    int fd;
    std::uint64_t size;
    std::uint64_t range_bytes;
    std::size_t range_count;
    std::size_t scan_bytes;
    RangeValues* ranges;
    // Room for the values of every range, most_values_in(range_bytes) each.
    float* value_block;
    // One scan buffer of scan_bytes for each thread.  The threads allocate
    // nothing themselves: a thread's first malloc would make it an arena.
    char* scan_block;
    ReadObserver* observer;
    Placement* placement;
};

// Every tagged token holds the 14 bytes of the tag and is followed by white
// space, so no more than one in 15 bytes of a range can start one.
std::size_t most_values_in(std::uint64_t bytes)
{
    return static_cast<std::size_t>(bytes / 15 + 2);
}

// Marks range `index` scanned, with `count` values, and places in the
// series the ranges that this leaves with every range before them scanned.
void place_scanned(const ReadJob& job, std::size_t index, std::size_t count)
{
    Placement& placement = *job.placement;
    pthread_mutex_lock(&placement.lock);
    job.ranges[index].count = count;
    job.ranges[index].scanned = true;
    const std::size_t first = placement.next;
    float* to = placement.series + placement.placed;
    while (placement.next < job.range_count && job.ranges[placement.next].scanned)
        placement.placed += job.ranges[placement.next++].count;
    const std::size_t last = placement.next;
    pthread_mutex_unlock(&placement.lock);
    // Those ranges are this thread's alone now, and so is their room.
    for (std::size_t i = first; i < last; ++i) {
        std::memcpy(to, job.ranges[i].values, job.ranges[i].count * sizeof(float));
        to += job.ranges[i].count;
    }
}

RangeOutcome scan_range(void* argument, std::size_t index, std::size_t worker)
{
    const ReadJob& job = *static_cast<const ReadJob*>(argument);
    char* const buffer = job.scan_block + worker * job.scan_bytes;
    RangeValues& range = job.ranges[index];
    const std::uint64_t begin = index * job.range_bytes;
    const std::uint64_t end =
        job.size - begin < job.range_bytes ? job.size : begin + job.range_bytes;
    const std::size_t room = most_values_in(end - begin);
    range.values = job.value_block + index * most_values_in(job.range_bytes);

    // Reading from the byte before the range, as part of a token not to be
    // looked at, skips the rest of a token that started in an earlier range.
    FileRange input(job.fd, begin == 0 ? 0 : begin - 1, end, begin != 0);
    input.show_to(job.observer);
    TaggedTokens tokens(input, buffer, job.scan_bytes, begin != 0);
    // Counted here and stored once: the counts of neighbouring ranges share
    // cache lines, and a store for every value would pass them to and fro
    // between the threads.
    float* const values = range.values;
    std::size_t count = 0;
    float value = 0.0F;
    while (tokens.next(value)) {
        if (count == room)
            return RangeOutcome::unusual;
        values[count++] = value;
    }
    if (input.failed())
        return RangeOutcome::failed;
    if (tokens.overflowed())
        return RangeOutcome::unusual;
    // A range cut short is never placed, nor is any after it.
    place_scanned(job, index, count);
    return RangeOutcome::done;
}

// A block mapped straight from the system and unmapped when it goes, so
// that the C library's allocator never sees it: a large block it had given
// out and taken back would raise its threshold for mapping, and the series
// of the plain scan that may follow would then grow in its heap, where the
// blocks it outgrows stay behind, instead of in mappings of their own.
class MappedBlock {
public:
    explicit MappedBlock(std::size_t bytes) : bytes_(bytes == 0 ? 1 : bytes)
    {
        void* const block =
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = block == MAP_FAILED ? nullptr : block;
    }
    ~MappedBlock()
    {
        // Unmapping a whole mapping of our own cannot fail.
        if (data_ != nullptr)
            munmap(data_, bytes_);
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    [[nodiscard]] void* data() const { return data_; }

private:
    std::size_t bytes_;
    void* data_;
};

std::uint64_t range_bytes_for(std::uint64_t size, std::size_t threads)
{
    const std::size_t chosen = threading_policy.get().file.reader_range_bytes;
    if (chosen != 0)
        return chosen;
    std::uint64_t bytes = size / (threads * ranges_per_thread) + 1;
    if (bytes < min_auto_range)
        bytes = min_auto_range;
    return bytes > max_auto_range ? max_auto_range : bytes;
}

}  // namespace

ReadOutcome read_in_threads(InputFile& file, FloatSeries& values, std::size_t room_after,
                            ReadObserver* observer)
{
    const std::uint64_t size = file.size_at_open();
    const std::size_t threads = calfile_thread_count(size);
    if (threads == 0 || size == 0)
        return ReadOutcome::not_taken;

    const std::uint64_t range_bytes = range_bytes_for(size, threads);
    const auto range_count = static_cast<std::size_t>((size - 1) / range_bytes + 1);
    const std::size_t used_threads = threads < range_count ? threads : range_count;
    std::size_t scan_bytes = threading_policy.get().file.reader_scan_bytes;
    scan_bytes = scan_bytes < 2 ? 2 : scan_bytes;
    {
        // The blocks of values and buffers come straight from the system,
        // untouched until written.
        const std::size_t most_values = range_count * most_values_in(range_bytes);
        const std::unique_ptr<RangeValues[]> ranges = new_zeroed_array<RangeValues>(range_count);
        const MappedBlock value_block(most_values * sizeof(float));
        const MappedBlock scan_block(used_threads * scan_bytes);
        if (ranges == nullptr || value_block.data() == nullptr || scan_block.data() == nullptr)
            return ReadOutcome::short_of_memory;
        // The series grows first, to room for as many values as the ranges
        // could hold, none of them set: its pages are touched only where
        // values are placed.  Where the series and the ranges' block do not
        // both fit, the plain scan, which needs only the series, may.
        const std::size_t base = values.size();
        if (!reserve_if_possible(values, base + most_values + room_after))
            return ReadOutcome::short_of_memory;
        values.resize(base + most_values);
        Placement placement{values.data() + base, PTHREAD_MUTEX_INITIALIZER, 0, 0};
        ReadJob job{file.descriptor(),
                    size,
                    range_bytes,
                    range_count,
                    scan_bytes,
                    ranges.get(),
                    static_cast<float*>(value_block.data()),
                    static_cast<char*>(scan_block.data()),
                    observer,
                    &placement};
        // A failed read decides the outcome, wherever it happened; anything
        // else that stopped a range leaves the whole file to the plain scan.
        const RangeOutcome outcome = run_over_ranges(range_count, used_threads, scan_range, &job,
                                                     threading_policy.get().create_thread);
        pthread_mutex_destroy(&placement.lock);
        // Every helper has returned: the placed values are all written.
        values.resize(base + (outcome == RangeOutcome::done ? placement.placed : 0));
        if (outcome == RangeOutcome::failed)
            return ReadOutcome::failed;
        if (outcome != RangeOutcome::done)
            return ReadOutcome::not_taken;
    }

    // What the file gained since it was opened, read as the plain scan
    // would read it: from the byte before, inside whatever token that is.
    constexpr std::size_t rest_capacity = 4096;
    FileRange rest(file.descriptor(), size - 1, FileRange::no_end);
    TaggedTokens tokens(rest, rest_capacity, true);
    float value = 0.0F;
    while (tokens.next(value))
        values.push_back(value);
    return rest.failed() ? ReadOutcome::failed : ReadOutcome::done;
}

}  // namespace veltrim
