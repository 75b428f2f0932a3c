#include "calfile/writer/line_layout.hpp"

#include <algorithm>
#include <new>
#include <string_view>

#include "calfile/input/file_range.hpp"
#include "calfile/input/whole_lines.hpp"
#include "calfile/writer/line_buffer.hpp"
#include "calfile/writer/line_chunks.hpp"
#include "calfile/writer/power_delta_mention.hpp"
#include "common/nothrow_array.hpp"

namespace veltrim {
namespace {

// Room for a note of every stretch a reader of 16 KiB stretches or more
// would read, and of the short ones at the ends of its ranges.
std::size_t slots_for(std::uint64_t size)
{
    return static_cast<std::size_t>(size / (std::uint64_t{16} << 10)) + 1024;
}

// What finish() may read again: past it, the copy's own measure, on
// threads, is the quicker.
std::uint64_t most_read_again(std::uint64_t size)
{
    return size / 16 + (std::uint64_t{64} << 10);
}

}  // namespace

LineLayout::LineLayout(std::uint64_t size, std::uint64_t range_bytes,
                       std::uint64_t longest_range)
    : size_(size), range_bytes_(range_bytes < 1 ? 1 : range_bytes), longest_range_(longest_range)
{
    range_count_ = size == 0 ? 0 : static_cast<std::size_t>((size - 1) / range_bytes_ + 1);
    slots_ = slots_for(size);
    tallies_.reset(new (std::nothrow) RangeTally[range_count_ == 0 ? 1 : range_count_]);
    seen_.reset(new (std::nothrow) Stretch[slots_]);
    if (tallies_ == nullptr || seen_ == nullptr) {
        tallies_.reset();
        return;
    }
    for (std::size_t i = 0; i < range_count_; ++i) {
        tallies_[i].first_line.store(no_line, std::memory_order_relaxed);
        tallies_[i].mentions.store(0, std::memory_order_relaxed);
    }
}

void LineLayout::tally(std::size_t range, std::uint64_t first_line, std::size_t mentions)
{
    if (range >= range_count_ || first_line == no_line)
        return;
    RangeTally& tally = tallies_[range];
    std::uint64_t known = tally.first_line.load(std::memory_order_relaxed);
    while (first_line < known &&
           !tally.first_line.compare_exchange_weak(known, first_line, std::memory_order_relaxed)) {
    }
    if (mentions != 0)
        tally.mentions.fetch_add(mentions, std::memory_order_relaxed);
}

void LineLayout::seen(std::uint64_t position, const char* data, std::size_t length)
{
    if (tallies_ == nullptr || length == 0)
        return;
    const std::string_view lines = whole_lines(position, data, length);
    if (lines.empty())
        return;
    const char* const from = lines.data();
    const char* const end = from + lines.size();
    const std::size_t slot = taken_.fetch_add(1, std::memory_order_relaxed);
    if (slot >= slots_)
        return;

    // Tallied by range, one range at a time: a stretch spans few of them.
    const auto offset_of = [&](const char* p) {
        return position + static_cast<std::uint64_t>(p - data);
    };
    std::size_t range = static_cast<std::size_t>(offset_of(from) / range_bytes_);
    std::uint64_t first_line = no_line;
    std::size_t mentions = 0;
    bool at_line_start = true;
    for (const char* p = from; p < end;) {
        if (at_line_start) {
            const std::uint64_t at = offset_of(p);
            const auto line_range = static_cast<std::size_t>(at / range_bytes_);
            if (line_range != range) {
                tally(range, first_line, mentions);
                range = line_range;
                first_line = no_line;
                mentions = 0;
            }
            if (first_line == no_line)
                first_line = at;
        }
        const std::size_t chunk = chunk_length(p, static_cast<std::size_t>(end - p));
        if (mentions_power_delta(p, chunk))
            ++mentions;
        at_line_start = p[chunk - 1] == '\n';
        p += chunk;
    }
    tally(range, first_line, mentions);
    seen_[slot] = {offset_of(from), offset_of(end)};
}

// Measures the lines that start in [from, to), `from` being a line's start,
// the last reading on past `to` to its newline or the end of the file.
bool LineLayout::measure_again(int fd, std::uint64_t from, std::uint64_t to)
{
    // Most of what is measured again is a line or two: a full buffer read
    // for each would cost what the copy's own measure does.
    constexpr std::uint64_t most = std::uint64_t{64} << 10;
    constexpr std::uint64_t least = 256;
    const std::uint64_t wanted = std::clamp(to - from + 1, least, most);
    const std::unique_ptr<char[]> buffer = new_buffer(static_cast<std::size_t>(wanted));
    if (buffer == nullptr)
        return false;
    FileRange input(fd, from, FileRange::no_end);
    LineChunks chunks(input, buffer.get(), static_cast<std::size_t>(wanted));
    char spare[line_buffer_size];
    std::uint64_t at = from;
    bool at_line_start = true;
    std::size_t range = 0;
    std::uint64_t first_line = no_line;
    std::size_t mentions = 0;
    for (;;) {
        if (at_line_start && at >= to)
            break;
        const std::string_view chunk = chunks.next(spare);
        if (chunk.empty())
            break;
        if (at_line_start) {
            const auto line_range = static_cast<std::size_t>(at / range_bytes_);
            if (line_range != range || first_line == no_line) {
                tally(range, first_line, mentions);
                range = line_range;
                first_line = at;
                mentions = 0;
            }
        }
        if (mentions_power_delta(chunk.data(), chunk.size()))
            ++mentions;
        at_line_start = chunk.back() == '\n';
        at += chunk.size();
    }
    tally(range, first_line, mentions);
    if (input.failed())
        return false;
    last_line_end_ = std::max(last_line_end_, at);
    return true;
}

bool LineLayout::finish(int fd)
{
    if (tallies_ == nullptr)
        return false;
    // The stretches hold whole lines, and no line is held by two of them:
    // what lies between two is whole lines too.
    const std::size_t noted = std::min(taken_.load(), slots_);
    Stretch* const first = seen_.get();
    std::sort(first, first + noted,
              [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
    const std::uint64_t allowed = most_read_again(size_);
    std::uint64_t read_again = 0;
    std::uint64_t measured = 0;  // every line that starts before it is tallied
    for (std::size_t i = 0; i <= noted; ++i) {
        const std::uint64_t next = i < noted ? first[i].begin : size_;
        if (next > measured) {
            read_again += next - measured;
            if (read_again > allowed || !measure_again(fd, measured, next))
                return false;
        }
        if (i < noted)
            measured = std::max(measured, first[i].end);
    }
    last_line_end_ = std::max(last_line_end_, measured);
    return put_together();
}

// Each range's lines run on to the first line of the next range that has
// one, the last range's to the end of the last line.
bool LineLayout::put_together()
{
    ranges_ = new_zeroed_array<LineRange>(range_count_ == 0 ? 1 : range_count_);
    if (ranges_ == nullptr)
        return false;
    LineRange* previous = nullptr;
    for (std::size_t k = 0; k < range_count_; ++k) {
        const std::uint64_t line = tallies_[k].first_line.load(std::memory_order_relaxed);
        if (line == no_line)
            continue;
        if (previous != nullptr)
            previous->end = line;
        ranges_[k] = {line, 0, tallies_[k].mentions.load(std::memory_order_relaxed), 0};
        previous = &ranges_[k];
    }
    if (previous != nullptr)
        previous->end = last_line_end_;
    // A range whose last line runs on further than the copy's buffer holds
    // is the plain copy's.
    for (std::size_t k = 0; k < range_count_; ++k) {
        const LineRange& range = ranges_[k];
        const std::uint64_t from = k == 0 ? 0 : k * range_bytes_ - 1;
        if (range.end != range.begin && range.end - from >= longest_range_)
            return false;
    }
    return true;
}

}  // namespace veltrim
